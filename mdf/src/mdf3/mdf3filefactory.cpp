/*
 * Entry points that let version-neutral code create an MDF 3 file object and read data through
 * interface references. Each read function casts the interface to its MDF 3 block type. A
 * reference dynamic_cast throws std::bad_cast when the object is of another type.
 */
#include "mdffilefactory.h"

#include <stdexcept>

#include "mdf/idatagroup.h"
#include "mdf/isamplereduction.h"
#include "mdf3/dg3block.h"
#include "mdf3/mdf3file.h"
#include "mdf3/sr3block.h"

namespace mdf::detail {

std::unique_ptr<MdfFile> CreateMdf3File(std::unique_ptr<IdBlock> id_block) {
  return std::make_unique<Mdf3File>(std::move(id_block));
}

void ReadMdf3Data(IDataGroup& data_group, std::streambuf& buffer) {
  dynamic_cast<Dg3Block&>(data_group).ReadData(buffer);
}

void ReadMdf3RangeData(IDataGroup& data_group, std::streambuf& buffer, DataGroupSampleRange& range) {
  dynamic_cast<Dg3Block&>(data_group).ReadRangeData(buffer, range);
}

void ReadMdf3ReductionData(ISampleReduction& sample_reduction, std::streambuf& buffer) {
  dynamic_cast<Sr3Block&>(sample_reduction).ReadReductionData(buffer);
}

}  // namespace mdf::detail
