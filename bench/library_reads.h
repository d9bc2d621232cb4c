// The library rows of the layout benchmark: a generated file opened through
// mdf::MdfReader and read the way its row names (bus_log_writer.h, Route).
// What each read loads stays held until the end, as a program that reads a
// whole file keeps it: observers of every data group, every reduction's data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bus_log_writer.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf4/cg4block.h"  // the sample reductions of a group are not in the public interface
#include "mdf4/sr4block.h"

namespace benchutil {

// 0 when every read succeeded, 1 when a read failed, 2 when the file did
// not open or its block tree could not be read.
inline int LibraryRead(Route route, const std::string& path) {
  mdf::MdfReader reader(path);
  if (!reader.Open() || !reader.ReadEverythingButData()) return 2;
  if (route == Route::kLibraryTree) return 0;
  mdf::IHeader* header = reader.HeaderOf();
  if (header == nullptr) return 2;
  std::vector<std::vector<std::unique_ptr<mdf::IChannelObserver>>> kept;
  int result = 0;
  for (mdf::IDataGroup* data_group : header->DataGroups()) {
    if (data_group == nullptr) continue;
    if (route == Route::kLibraryData) {
      kept.emplace_back();
      mdf::MakeDataGroupObservers(*data_group, kept.back());
      if (!reader.ReadData(*data_group)) result = 1;
      continue;
    }
    for (mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      auto* cg4 = dynamic_cast<mdf::detail::Cg4Block*>(group);
      if (cg4 == nullptr) continue;
      for (const auto& reduction : cg4->Sr4List())
        if (reduction && !reader.ReadSrData(*reduction)) result = 1;
    }
  }
  reader.Close();
  return result;
}

}  // namespace benchutil
