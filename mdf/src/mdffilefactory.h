// The one place where the reader facade meets the version-3 file object.
#pragma once

#include <memory>
#include <streambuf>

#include "idblock.h"
#include "mdf/mdffile.h"

namespace mdf {
class IDataGroup;
class ISampleReduction;
}  // namespace mdf

namespace mdf::detail {

class DataGroupSampleRange;

// The file object for an ID block of version 3.xx.
std::unique_ptr<MdfFile> CreateMdf3File(std::unique_ptr<IdBlock> id_block);
// The version-3 forms of the reader's data operations; each throws when the
// object is not of the version-3 kind.
void ReadMdf3Data(IDataGroup& data_group, std::streambuf& buffer);
void ReadMdf3RangeData(IDataGroup& data_group, std::streambuf& buffer, DataGroupSampleRange& range);
void ReadMdf3ReductionData(ISampleReduction& sample_reduction, std::streambuf& buffer);

}  // namespace mdf::detail
