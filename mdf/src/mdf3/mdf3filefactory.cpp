#include <stdexcept>

#include "mdffilefactory.h"

namespace mdf::detail {

// Version-3 files are not readable yet: no file object is made for them, so
// the data operations below are never reached with a version-3 block.
std::unique_ptr<MdfFile> CreateMdf3File(std::unique_ptr<IdBlock> /*id_block*/) { return nullptr; }

void ReadMdf3Data(IDataGroup& /*data_group*/, std::streambuf& /*buffer*/) {
  throw std::runtime_error("MDF version 3 data groups cannot be read.");
}

void ReadMdf3RangeData(IDataGroup& /*data_group*/, std::streambuf& /*buffer*/, DataGroupSampleRange& /*range*/) {
  throw std::runtime_error("MDF version 3 data groups cannot be read.");
}

void ReadMdf3ReductionData(ISampleReduction& /*sample_reduction*/, std::streambuf& /*buffer*/) {
  throw std::runtime_error("MDF version 3 sample reductions cannot be read.");
}

}  // namespace mdf::detail
