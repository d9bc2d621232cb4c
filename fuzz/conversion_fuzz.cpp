// Conversion (CC, with its unit, inverse and references) and source
// information (SI) blocks over an input taken as an MDF file: the block at
// 64 is read as the kind its id names, then every conversion runs over a
// set of channel values and texts, and is applied to values of every
// channel type into every engineering type.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "conversion_values.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "idblock.h"
#include "mdf4/cc4block.h"
#include "mdf4/si4block.h"

namespace {

using mdf::detail::Cc4Block;
using mdf::detail::IdBlock;
using mdf::detail::Si4Block;

// Each value, including NaN, the infinities and huge magnitudes, goes through every numeric and
// text conversion kind whatever the block's own kind, with results ignored. Then the text
// conversions run over fixed texts and up to four of the block's references, and finally the
// block's fields and up to 64 parameters are read.
void Convert(const mdf::IChannelConversion& cc) {
  static const double values[] = {0.0, 1.0, -1.0, 2.5, 255.0, 65535.0, 1e10, -1e300,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    double number = 0.0;
    std::string text;
    (void)cc.ConvertLinear(value, number);
    (void)cc.ConvertRational(value, number);
    (void)cc.ConvertAlgebraic(value, number);
    (void)cc.ConvertValueToValueInterpolated(value, number);
    (void)cc.ConvertValueToValue(value, number);
    (void)cc.ConvertValueRangeToValue(value, number);
    (void)cc.ConvertValueToText(value, text);
    (void)cc.ConvertValueRangeToText(value, text);
    (void)cc.ConvertPolynomial(value, number);
    (void)cc.ConvertLogarithmic(value, number);
    (void)cc.ConvertExponential(value, number);
  }
  std::vector<std::string> texts = {"", "a", "1.5", "default"};
  // The block's own reference texts join the fixed ones, capped at four however many the block
  // claims.
  for (uint16_t i = 0; i < cc.NofReferences() && i < 4; ++i) texts.push_back(cc.Reference(i));
  for (const std::string& text : texts) {
    double number = 0.0;
    std::string result;
    (void)cc.ConvertTextToValue(text, number);
    (void)cc.ConvertTextToText(text, result);
  }
  (void)cc.Name();
  (void)cc.Unit();
  (void)cc.Description();
  (void)cc.Decimals();
  (void)cc.Range();
  (void)cc.Formula();
  // NofValues comes from the file, so the loop is capped at 64 parameters.
  for (uint16_t i = 0; i < cc.NofValues() && i < 64; ++i) (void)cc.Parameter(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    // have_id is set only if the read returns and the version is at least 400.
    have_id = id.VersionNumber() >= 400;
  });
  // The four id bytes at offset 64 must lie inside the input, so for example a 67-byte input stops
  // here.
  if (!have_id || size < 68) return 0;
  const std::string type(reinterpret_cast<const char*>(data) + 64, 4);

  if (type == "##SI") {
    fuzzutil::Guarded([&] {
      Si4Block si;
      si.Init(id);
      mdf::detail::SetStreamPosition(buffer, 64);
      si.Read(buffer);
      mdf::PropertyItemList properties;
      si.ListProperties(properties);
      (void)si.Name();
      (void)si.Path();
      (void)si.Description();
    });
    return 0;
  }
  // Any id other than "##SI" is read as a CC block, so the CC reader meets foreign ids too.
  Cc4Block cc;
  bool read = false;
  fuzzutil::Guarded([&] {
    cc.Init(id);
    mdf::detail::SetStreamPosition(buffer, 64);
    cc.Read(buffer);
    read = true;
    mdf::PropertyItemList properties;
    cc.ListProperties(properties);
  });
  // Conversions run only on a block whose read returned.
  if (!read) return 0;
  // The loop visits cc and then its inverse. From the inverse the step yields nullptr, so there
  // are at most two passes, or one if Inverse() is null.
  for (const mdf::IChannelConversion* conversion = &cc; conversion != nullptr;
       conversion = conversion == &cc ? conversion->Inverse() : nullptr) {
    // Each pass has its own guard, so a failure in Convert still lets ConvertAllTypes run.
    fuzzutil::Guarded([&] { Convert(*conversion); });
    fuzzutil::Guarded([&] { fuzzutil::ConvertAllTypes(*conversion); });
  }
  return 0;
}
