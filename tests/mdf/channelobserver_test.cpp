// Sample observers, the data group's dispatch to them, and the typed channel
// observers with their value access, on stand-in channels and groups.
#include "channelobserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fake_channel.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "mdf/idatagroup.h"
#include "mdf/isampleobserver.h"
#include "mdf4/ca4block.h"
#include "mdf4/dg4block.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::ChannelObserver;
using testutil::FakeChannel;
using testutil::FakeChannelGroup;
using testutil::FakeConversion;
using Record = std::vector<uint8_t>;

// Minimal data group for these tests: it owns the channel groups it creates and lists them in
// creation order, while creating and owner lookup just return null; subscription, map building and
// dispatch come from the IDataGroup base.
class FakeDataGroup : public mdf::IDataGroup {
 public:
  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "DG"; }
  std::vector<mdf::IChannelGroup*> ChannelGroups() const override { return groups_; }
  mdf::IChannelGroup* CreateChannelGroup() override { return nullptr; }
  mdf::IChannelGroup* OwningChannelGroup(const mdf::IChannel&) const override { return nullptr; }

  // owned_ keeps each group alive and groups_ hands out raw pointers; the unique_ptr targets never
  // move when the vector grows, so the returned reference stays valid for the data group's
  // lifetime.
  FakeChannelGroup& AddGroup(uint64_t record_id, uint64_t samples) {
    owned_.push_back(std::make_unique<FakeChannelGroup>());
    owned_.back()->RecordId(record_id);
    owned_.back()->NofSamples(samples);
    groups_.push_back(owned_.back().get());
    return *owned_.back();
  }

 private:
  std::vector<std::unique_ptr<FakeChannelGroup>> owned_;
  std::vector<mdf::IChannelGroup*> groups_;
};

// A channel that reports a channel array of the given dimensions.
class ArrayChannel : public FakeChannel {
 public:
  // The channel's array value count is taken from the Ca4Block after its dimensions are set, so an
  // observer's ArraySize follows the dimensions, e.g. {3} gives 3.
  ArrayChannel(ChannelDataType type, uint32_t bits, const std::vector<uint64_t>& dimensions)
      : FakeChannel(type, 0, 0, bits) {
    array_.DimensionSizes(dimensions);
    NofArrayValues(array_.ArrayValueCount());
  }
  // const_cast lets the const accessor hand out the member array block.
  mdf::IChannelArray* ChannelArray() const override { return const_cast<mdf::detail::Ca4Block*>(&array_); }

 private:
  mdf::detail::Ca4Block array_;
};

// Copies the double's 8 bytes in host order, which matches the 64-bit FloatLe channels below on a
// little-endian host.
Record DoubleRecord(double value) {
  Record record(8);
  std::memcpy(record.data(), &value, 8);
  return record;
}

// The text's bytes without a terminating zero.
Record TextRecord(const std::string& text) { return Record(text.begin(), text.end()); }

// ---- sample observers and dispatch --------------------------------------

TEST(SampleObserver, AttachesAndObservesEveryGroup) {
  FakeDataGroup dg;
  dg.AddGroup(1, 0);
  dg.AddGroup(4, 0);
  {
    mdf::ISampleObserver observer(dg);
    // A plain observer covers the record id of every channel group in its data group.
    EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{1, 4}));
    // With no callback set, TakeSample accepts the sample and lets the read go on.
    EXPECT_TRUE(observer.TakeSample(0, 1, {})) << "no callback";
    // Subscribing leaves exactly one entry, and a second Unsubscribe does no harm.
    observer.Subscribe();
    EXPECT_EQ(dg.SampleObservers().size(), 1u);
    observer.Unsubscribe();
    observer.Unsubscribe();
    EXPECT_TRUE(dg.SampleObservers().empty());
    // Left subscribed so that the end of the scope shows the destructor detaching it.
    observer.Subscribe();
  }
  EXPECT_TRUE(dg.SampleObservers().empty()) << "destruction detaches";

  // A data group without channel groups gives an observer with no record ids.
  FakeDataGroup empty;
  mdf::ISampleObserver observer(empty);
  EXPECT_TRUE(observer.RecordIds().empty());
}

TEST(SampleObserver, DispatchFollowsTheObserverMap) {
  FakeDataGroup dg;
  dg.AddGroup(1, 0);
  dg.AddGroup(2, 0);
  std::vector<std::string> calls;
  mdf::ISampleObserver first(dg);
  mdf::ISampleObserver second(dg);
  // first returns true for every record; second returns false for id 2, and that false becomes
  // DispatchSample's result.
  first.SetCallback([&](uint64_t sample, uint64_t id, const Record&) {
    calls.push_back("first " + std::to_string(sample) + "/" + std::to_string(id));
    return true;
  });
  second.SetCallback([&](uint64_t, uint64_t id, const Record&) {
    calls.push_back("second " + std::to_string(id));
    return id != 2;
  });

  // Nobody attached: no map, nothing dispatched.
  first.Unsubscribe();
  second.Unsubscribe();
  // Dispatch goes by the map built here, so it has to be rebuilt after subscriptions change.
  dg.BuildObserverMap();
  EXPECT_FALSE(dg.DispatchSample(0, 1, {}));

  first.Subscribe();
  second.Subscribe();
  dg.BuildObserverMap();
  // Sample 3 of id 1 reaches both observers in subscription order, and both return true.
  EXPECT_TRUE(dg.DispatchSample(3, 1, {}));
  EXPECT_FALSE(dg.DispatchSample(4, 2, {})) << "the second observer ends the read";
  // No observer holds id 9, so no callback runs and the read goes on.
  EXPECT_TRUE(dg.DispatchSample(5, 9, {})) << "an id nobody observes";
  EXPECT_EQ(calls, (std::vector<std::string>{"first 3/1", "second 1", "first 4/2", "second 2"}));

  // One observed id: every attached observer gets every record, twice when
  // it is attached twice.
  calls.clear();
  FakeDataGroup single;
  single.AddGroup(7, 0);
  mdf::ISampleObserver only(single);
  only.SetCallback([&](uint64_t, uint64_t id, const Record&) {
    calls.push_back(std::to_string(id));
    return true;
  });
  // The constructor already attached only, so this adds a second entry for the same pointer.
  single.AddSampleObserver(&only);
  single.BuildObserverMap();
  // Id 99 is not the group's id 7, yet with one observed id the record is not filtered and reaches
  // both entries.
  EXPECT_TRUE(single.DispatchSample(0, 99, {}));
  EXPECT_EQ(calls, (std::vector<std::string>{"99", "99"}));
  // Removal drops every entry for the pointer, so the later Unsubscribe finds nothing left to
  // remove.
  single.RemoveSampleObserver(&only);
  EXPECT_TRUE(single.SampleObservers().empty());
  only.Unsubscribe();
}

TEST(SampleObserver, WatchesChannelAndVlsdData) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(2, 1);
  FakeChannel channel;
  channel.SetGroup(&group);
  channel.Type(ChannelType::Vlsd);
  channel.VlsdRecordId(5);
  // With no observer yet, nobody watches the group's record id 2.
  EXPECT_FALSE(dg.WatchesChannel(channel));
  {
    mdf::ISampleObserver plain(dg);
    // The plain observer's ids include 2; once it is destroyed at the brace, it no longer counts.
    EXPECT_TRUE(dg.WatchesChannel(channel)) << "covered by its group's record id";
  }
  ChannelObserver<std::string> observer(dg, group, channel);
  // A VLSD channel adds its VLSD record id 5 to its group's id 2 while VLSD reading is on.
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{2, 5}));
  EXPECT_TRUE(dg.WatchesVlsdData(channel));
  // Turning VLSD reading off drops id 5 but keeps id 2, so the channel is still watched while its
  // VLSD data is not; turning it back on restores both ids.
  observer.SetReadVlsdData(false);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{2}));
  EXPECT_TRUE(dg.WatchesChannel(channel));
  EXPECT_FALSE(dg.WatchesVlsdData(channel));
  observer.SetReadVlsdData(true);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{2, 5}));

  FakeChannel loose;
  ChannelObserver<uint8_t> loose_observer(dg, group, loose);
  // A channel with no group set yields record id 0 and a scalar shape: one value in one dimension.
  EXPECT_EQ(loose_observer.RecordIds(), (std::set<uint64_t>{0})) << "a channel without group";
  EXPECT_EQ(loose_observer.ArraySize(), 1u);
  EXPECT_EQ(loose_observer.DimensionSizes(), (std::vector<uint64_t>{1}));
}

// ---- typed observers ------------------------------------------------------

TEST(ChannelObserver, VirtualChannelStoresTheSampleIndex) {
  FakeDataGroup dg;
  // 301 samples: indices 0 to 300 fit, and 301 lies past the storage.
  FakeChannelGroup& group = dg.AddGroup(1, 301);
  FakeChannel channel;
  channel.SetGroup(&group);
  channel.Type(ChannelType::VirtualMaster);
  // A VirtualMaster channel has no bytes in the record, so each observer stores the sample index,
  // here taken with an empty record.
  ChannelObserver<uint8_t> small(dg, group, channel);
  ChannelObserver<double> real(dg, group, channel);
  ChannelObserver<std::string> text(dg, group, channel);
  ChannelObserver<std::vector<uint8_t>> bytes(dg, group, channel);
  // All four value types take the same virtual sample through the common interface.
  for (auto* observer : std::vector<mdf::IChannelObserver*>{&small, &real, &text, &bytes}) {
    EXPECT_TRUE(observer->TakeSample(300, 1, {}));
  }
  uint64_t number = 0;
  EXPECT_TRUE(small.GetSampleUnsigned(300, number, 0));
  // 300 in a uint8_t is 300 − 256 = 44.
  EXPECT_EQ(number, 44u);
  double value = 0;
  EXPECT_TRUE(real.GetSampleFloat(300, value, 0));
  EXPECT_EQ(value, 300.0);
  std::string stored;
  EXPECT_TRUE(text.GetSampleText(300, stored, 0));
  EXPECT_EQ(stored, "300");
  // Bytes hold the index as a little-endian 64-bit number, the same size for
  // every sample (not 300 zero bytes: that grows with the square of the count).
  Record index_bytes;
  EXPECT_TRUE(bytes.GetSampleByteArray(300, index_bytes));
  // 300 = 0x012C, stored low byte first as 0x2C, 0x01 and then six zero bytes.
  EXPECT_EQ(index_bytes, (Record{0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(bytes.TakeSample(0, 1, {}));
  EXPECT_TRUE(bytes.GetSampleByteArray(0, index_bytes));
  // Sample 0 also yields eight bytes, all zero, not an empty array.
  EXPECT_EQ(index_bytes, Record(8, 0));
  // Beyond the storage and other record ids store nothing.
  EXPECT_TRUE(real.TakeSample(301, 1, {}));
  // 301 is one past the last sample, so the take succeeds but the getter finds nothing.
  EXPECT_FALSE(real.GetSampleFloat(301, value, 0));
  EXPECT_TRUE(real.TakeSample(5, 2, {}));
  // Record id 2 is not the group's id 1, so sample 5 stays unset.
  EXPECT_FALSE(real.GetSampleFloat(5, value, 0));
}

TEST(ChannelObserver, GettersConvertTheStoredValue) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(1, 2);
  FakeChannel real_channel(ChannelDataType::FloatLe, 0, 0, 64);
  real_channel.SetGroup(&group);
  ChannelObserver<double> real(dg, group, real_channel);
  real.TakeSample(0, 1, DoubleRecord(-3.7));
  real.TakeSample(1, 1, DoubleRecord(0.1));
  uint64_t unsigned_value = 9;
  int64_t signed_value = 0;
  std::string text;
  // -3.7 reads as unsigned 0 and, truncated toward zero, as signed -3.
  EXPECT_TRUE(real.GetSampleUnsigned(0, unsigned_value, 0));
  EXPECT_EQ(unsigned_value, 0u);
  EXPECT_TRUE(real.GetSampleSigned(0, signed_value, 0));
  EXPECT_EQ(signed_value, -3);
  // The text of 0.1 is the short "0.1", not a long decimal expansion.
  EXPECT_TRUE(real.GetSampleText(1, text, 0));
  EXPECT_EQ(text, "0.1");
  Record bytes{1};
  // A double has no byte-array form: the call succeeds and clears the vector that held {1}.
  EXPECT_TRUE(real.GetSampleByteArray(1, bytes));
  EXPECT_TRUE(bytes.empty());

  FakeChannel byte_channel(ChannelDataType::UnsignedIntegerLe, 0, 0, 8);
  byte_channel.SetGroup(&group);
  ChannelObserver<uint8_t> small(dg, group, byte_channel);
  // An 8-bit value read as text gives its character, so 65 is "A".
  small.TakeSample(0, 1, {65});
  EXPECT_TRUE(small.GetSampleText(0, text, 0));
  EXPECT_EQ(text, "A");

  FakeChannel text_channel(ChannelDataType::StringAscii, 0, 0, 24);
  text_channel.SetGroup(&group);
  ChannelObserver<std::string> texts(dg, group, text_channel);
  texts.TakeSample(0, 1, TextRecord("abc"));
  texts.TakeSample(1, 1, TextRecord("42 "));
  // Text that does not start with a number throws invalid_argument; "42 " parses to 42 and the
  // trailing space is ignored.
  EXPECT_THROW(texts.GetSampleUnsigned(0, unsigned_value, 0), std::invalid_argument);
  EXPECT_TRUE(texts.GetSampleUnsigned(1, unsigned_value, 0));
  EXPECT_EQ(unsigned_value, 42u);

  FakeChannel blob_channel(ChannelDataType::ByteArray, 0, 0, 16);
  blob_channel.SetGroup(&group);
  ChannelObserver<std::vector<uint8_t>> blobs(dg, group, blob_channel);
  blobs.TakeSample(0, 1, {0x0A, 0xFF});
  EXPECT_TRUE(blobs.GetSampleText(0, text, 0));
  // Byte arrays read as text give two uppercase hex digits per byte, so 0x0A, 0xFF become "0AFF".
  EXPECT_EQ(text, "0AFF");
  bytes = {7};
  // Sample 5 is past the group's 2 samples, so the call fails and leaves the caller's vector
  // unchanged.
  EXPECT_FALSE(blobs.GetSampleByteArray(5, bytes));
  EXPECT_EQ(bytes, Record{7});
}

TEST(ChannelObserver, ArrayValuesSitAtSampleTimesArraySize) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(1, 3);
  // An 8-bit unsigned array of 3 values per sample.
  ArrayChannel channel(ChannelDataType::UnsignedIntegerLe, 8, {3});
  channel.SetGroup(&group);
  ChannelObserver<uint8_t> observer(dg, group, channel);
  EXPECT_TRUE(observer.IsArray());
  EXPECT_EQ(observer.ArraySize(), 3u);
  observer.TakeSample(2, 1, {10, 11, 12});
  double value = 0;
  // Sample 2's values start at 2 × 3 = 6, so array index 1 reads slot 7, which holds 11.
  EXPECT_TRUE(observer.GetSampleFloat(2, value, 1));
  EXPECT_EQ(value, 11);
  // Sample 1 has not been taken yet, so it has no value.
  EXPECT_FALSE(observer.GetSampleFloat(1, value, 1));
  // The array's values are joined with semicolons.
  EXPECT_EQ(observer.GetScaledText(2), "10;11;12");
  channel.AnswerValid(false);
  observer.TakeSample(1, 1, {1, 2, 3});
  // The channel now answers invalid, so each value of the later sample 1 prints as "*".
  EXPECT_EQ(observer.GetScaledText(1), "*;*;*");
}

TEST(ChannelObserver, StorageNeverExceedsWhatTheDataHolds) {
  // A data group without data, a cycle count and an array size from a
  // hostile file: nothing can arrive, so nothing is allocated.
  mdf::detail::Dg4Block dg;
  mdf::IChannelGroup* group = dg.CreateChannelGroup();
  // 2^40 samples of 2^40 × 2^20 values each could never be allocated, yet construction has to
  // succeed.
  group->NofSamples(uint64_t{1} << 40);
  ArrayChannel channel(ChannelDataType::UnsignedIntegerLe, 8, {uint64_t{1} << 40, 1u << 20});
  ChannelObserver<uint64_t> observer(dg, *group, channel);
  // The observer still reports the group's full sample count.
  EXPECT_EQ(observer.NofSamples(), uint64_t{1} << 40);
  uint64_t value = 1;
  // No value is stored, so the getter fails and resets its output to 0.
  EXPECT_FALSE(observer.GetSampleUnsigned(0, value, 0));
  EXPECT_EQ(value, 0u);
  // Record id 0 with one byte is accepted and the read goes on.
  EXPECT_TRUE(observer.TakeSample(0, 0, {1}));
}

// ---- value access ---------------------------------------------------------

TEST(ObserverValue, RawValuesByTheChannelDataType) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(1, 3);
  FakeChannel real_channel(ChannelDataType::FloatLe, 0, 0, 64);
  real_channel.SetGroup(&group);
  ChannelObserver<double> real(dg, group, real_channel);
  real.TakeSample(0, 1, DoubleRecord(3.9));
  real.TakeSample(1, 1, DoubleRecord(-2.5));
  real.TakeSample(2, 1, DoubleRecord(300.0));
  uint8_t small = 0;
  // Raw uint8_t values of the doubles: 3.9 gives 3, -2.5 gives 0 and 300.0 gives 44.
  std::vector<uint8_t> expected{3, 0, 44};
  for (uint64_t sample = 0; sample < 3; ++sample) {
    EXPECT_TRUE(real.GetSampleValue(sample, small));
    EXPECT_EQ(small, expected[sample]);
  }
  std::vector<uint8_t> bytes{1};
  // A double has no byte form here: the call fails and the vector is cleared.
  EXPECT_FALSE(real.GetSampleValue(0, bytes));
  EXPECT_TRUE(bytes.empty());

  FakeChannel text_channel(ChannelDataType::StringAscii, 0, 0, 48);
  text_channel.SetGroup(&group);
  ChannelObserver<std::string> text(dg, group, text_channel);
  text.TakeSample(0, 1, TextRecord("12.5 V"));
  double real_value = 0;
  uint32_t word = 0;
  // Numbers are parsed from the start of the text: "12.5 V" gives 12.5 as a double and 12 as an
  // integer, while a uint8_t target gets the first character, '1'.
  EXPECT_TRUE(text.GetSampleValue(0, real_value));
  EXPECT_EQ(real_value, 12.5);
  EXPECT_TRUE(text.GetSampleValue(0, word));
  EXPECT_EQ(word, 12u);
  EXPECT_TRUE(text.GetSampleValue(0, small));
  EXPECT_EQ(small, '1');

  // A CANopen date as local time with its milliseconds.
  FakeChannel date_channel(ChannelDataType::CanOpenDate, 0, 0, 56);
  date_channel.SetGroup(&group);
  ChannelObserver<uint64_t> date(dg, group, date_channel);
  // 250 ms past a minute, then 7 ms: milliseconds (16 bits), minutes, hours,
  // day, month, year of 2020.
  date.TakeSample(0, 1, {0xFA, 0x00, 1, 2, 3, 4, 20});
  date.TakeSample(1, 1, {0x07, 0x00, 1, 2, 3, 4, 20});
  std::string when;
  // Only the tail is checked: the local-time text ends in three millisecond digits, so 7 ms reads
  // ".007".
  EXPECT_TRUE(date.GetSampleValue(0, when));
  EXPECT_EQ(when.substr(when.size() - 4), ".250") << when;
  EXPECT_TRUE(date.GetSampleValue(1, when));
  EXPECT_EQ(when.substr(when.size() - 4), ".007") << when;
}

TEST(ObserverValue, ScaledValuesThroughTheConversion) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(1, 2);
  FakeChannel channel(ChannelDataType::UnsignedIntegerLe, 0, 0, 8);
  channel.SetGroup(&group);
  ChannelObserver<uint8_t> observer(dg, group, channel);
  // Sample 0 is stored while the channel is valid and sample 1 after it turns invalid.
  observer.TakeSample(0, 1, {3});
  channel.AnswerValid(false);
  observer.TakeSample(1, 1, {4});

  double value = 0;
  // Without conversion the scaled value is the raw value, valid or not.
  EXPECT_TRUE(observer.GetScaledValue(0, value));
  EXPECT_EQ(value, 3.0);
  // Without a conversion, the invalid sample still hands out its raw 4 but reports false.
  EXPECT_FALSE(observer.GetScaledValue(1, value));
  EXPECT_EQ(value, 4.0);

  FakeConversion linear(mdf::ConversionType::Linear);
  // Linear with parameters 1 and 2 gives 1 + 2 × 3 = 7 for sample 0.
  linear.SetValues({1.0, 2.0}, 2);
  channel.SetConversion(&linear);
  EXPECT_TRUE(observer.GetScaledValue(0, value));
  EXPECT_EQ(value, 7.0);
  EXPECT_FALSE(observer.GetScaledValue(1, value));
  EXPECT_EQ(value, 0.0) << "no conversion runs for an invalid value";
  std::string text;
  EXPECT_TRUE(observer.GetScaledValue(0, text));
  EXPECT_EQ(text, "7");
  // Invalid values print as "*".
  EXPECT_EQ(observer.GetScaledText(1), "*");
  std::vector<uint8_t> values{9, 9, 9};
  // One flag per sample; the invalid sample's value becomes 0, and the vector shrinks from three
  // entries to the two samples.
  EXPECT_EQ(observer.GetScaledValues(values), (std::vector<bool>{true, false}));
  EXPECT_EQ(values, (std::vector<uint8_t>{7, 0}));

  group.NofSamples(0);
  // With no samples, both the flags and the values come back empty.
  EXPECT_TRUE(observer.GetScaledValues(values).empty());
  EXPECT_TRUE(values.empty());
}

// A text-to-text table of one entry.
class TextTable : public FakeConversion {
 public:
  // Maps the text "2" to "two words" and passes every other text through unchanged.
  TextTable() : FakeConversion(mdf::ConversionType::TextToText) {}
  bool ConvertTextToText(const std::string& text, std::string& converted) const override {
    converted = text == "2" ? "two words" : text;
    return true;
  }
};

TEST(ObserverValue, TextChannelWithAConversion) {
  FakeDataGroup dg;
  FakeChannelGroup& group = dg.AddGroup(1, 3);
  FakeChannel channel(ChannelDataType::StringAscii, 0, 0, 64);
  channel.SetGroup(&group);
  ChannelObserver<std::string> observer(dg, group, channel);
  // Pads each text with zero bytes to the channel's 8 bytes (64 bits).
  const auto padded = [](const char* text) { return TextRecord(std::string(text).append(8 - strlen(text), '\0')); };
  observer.TakeSample(0, 1, padded("12"));
  observer.TakeSample(1, 1, padded("tab\there"));
  observer.TakeSample(2, 1, padded("2"));
  FakeConversion text_to_value(mdf::ConversionType::TextToValue);
  channel.SetConversion(&text_to_value);
  double value = 5;
  // This text-to-value conversion turns "12" into 0, replacing the 5.
  EXPECT_TRUE(observer.GetScaledValue(0, value));
  EXPECT_EQ(value, 0.0);

  // Version-3 writers give text channels a no-conversion block.
  FakeConversion none(mdf::ConversionType::NoConversion);
  channel.SetConversion(&none);
  // With a no-conversion block, the number is parsed from the text itself.
  EXPECT_TRUE(observer.GetScaledValue(0, value));
  EXPECT_EQ(value, 12.0);
  // Texts stay whole through a conversion that yields text.
  std::string text;
  // The tab survives in both the scaled value and the scaled text.
  EXPECT_TRUE(observer.GetScaledValue(1, text));
  EXPECT_EQ(text, "tab\there");
  EXPECT_EQ(observer.GetScaledText(1), "tab\there");

  TextTable table;
  channel.SetConversion(&table);
  EXPECT_TRUE(observer.GetScaledValue(2, text));
  EXPECT_EQ(text, "two words");
  EXPECT_EQ(observer.GetScaledText(2), "two words");
  // The table turns "2" into "two words", and reading a number from that text gives 0.
  EXPECT_TRUE(observer.GetScaledValue(2, value));
  EXPECT_EQ(value, 0.0);  // numbers are still read from the start of the text
}


TEST(ObserverValue, ArrayTextStopsAtTheStoredValues) {
  // The value count comes from the file: the text lists what the observer
  // holds for the sample, never one entry per counted value.
  for (const uint64_t count : {uint64_t{1} << 24, uint64_t{1} << 62}) {
    mdf::detail::Dg4Block dg;
    mdf::IChannelGroup* group = dg.CreateChannelGroup();
    group->NofSamples(1);
    ArrayChannel channel(ChannelDataType::UnsignedIntegerLe, 8, {count});
    ChannelObserver<uint8_t> observer(dg, *group, channel);
    const std::string text = observer.GetScaledText(0);
    // Nothing is stored, so the text is a single "*".
    EXPECT_EQ(text.size(), 1u) << count;
    EXPECT_EQ(text.substr(0, 16), "*") << count;
  }
  // Values that are stored still all appear.
  FakeDataGroup fake;
  FakeChannelGroup& fake_group = fake.AddGroup(1, 2);
  ArrayChannel channel(ChannelDataType::UnsignedIntegerLe, 8, {2});
  channel.SetGroup(&fake_group);
  ChannelObserver<uint8_t> observer(fake, fake_group, channel);
  observer.TakeSample(1, 1, {4, 5});
  EXPECT_EQ(observer.GetScaledText(1), "4;5");
  // Sample 0 was never taken, so it gives one "*" per value; sample 2 is past the group's two
  // samples, so it gives a single "*".
  EXPECT_EQ(observer.GetScaledText(0), "*;*");
  EXPECT_EQ(observer.GetScaledText(2), "*");
}

// ---- VLSD values that travel apart from their records ----------------------

// A VLSD channel of group 1 whose values come in the records of VLSD group 2
// (or from an SD block): a value is valid only when its bytes were found.
struct VlsdCase {
  const char* name;
  bool signal_data;                  // SD block instead of a VLSD channel group
  std::vector<uint8_t> records;      // record id 1: offset, id 2: length + bytes
  std::vector<uint8_t> sd;           // the SD block's bytes
  // valid and values hold one entry per sample, and values of invalid samples are never compared.
  std::vector<bool> valid;           // per sample
  std::vector<std::string> values;   // per valid sample
};

// Runs one VlsdCase per instantiation.
class VlsdValidityTest : public ::testing::TestWithParam<VlsdCase> {};

TEST_P(VlsdValidityTest, ValidOnlyWhenTheBytesArrive) {
  const VlsdCase& param = GetParam();
  testutil::MdfFile file;
  int64_t dg_pos = 0;
  // One sample per validity flag.
  const uint64_t samples = param.valid.size();
  // In the SD layout the records hold only 8-byte offsets into the SD block; otherwise group 1
  // records carry id 1 and an 8-byte offset, and group 2 records carry id 2 with a 4-byte length
  // and the bytes.
  if (param.signal_data) {
    const int64_t sd = file.Add4("##SD", {}, param.sd);
    const int64_t text = testutil::AddChannel(file, "T", testutil::CnFields{1, 6, 0, 0, 64, 0, 0}, sd);
    const int64_t cg = testutil::AddGroup(file, "", testutil::CgFields{0, samples, 0, 8, 0}, {text});
    const int64_t dt = file.Add4("##DT", {}, param.records);
    dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  } else {
    const int64_t text = testutil::AddChannel(file, "T", testutil::CnFields{1, 6, 0, 0, 64, 0, 0});
    const int64_t g1 = testutil::AddGroup(file, "", testutil::CgFields{1, samples, 0, 8, 0}, {text});
    const int64_t g2 = testutil::AddGroup(file, "", testutil::CgFields{2, samples, mdf::CgFlag::VlsdChannel, 0, 0}, {});
    // Points the text channel at VLSD group 2 as the source of its values.
    file.SetLink4(text, 5, g2);
    const int64_t dt = file.Add4("##DT", {}, param.records);
    dg_pos = testutil::AddDataGroup(file, 1, {g1, g2}, dt);
  }
  testutil::MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  // Two observers of the same channel, one reading text and one reading raw bytes, must agree on
  // validity.
  ChannelObserver<std::string> text(*dg, group, *group.Cn4List()[0]);
  ChannelObserver<std::vector<uint8_t>> bytes(*dg, group, *group.Cn4List()[0]);
  // Records that end before a group's count fail the read; what was read
  // stays with the observers either way.
  try {
    dg->ReadData(buffer);
  } catch (const std::runtime_error&) {
  }
  for (uint64_t sample = 0; sample < samples; ++sample) {
    std::string value;
    EXPECT_EQ(text.GetSampleValue(sample, value), param.valid[sample]) << sample;
    std::vector<uint8_t> raw;
    // Text and bytes follow the same validity for every sample.
    EXPECT_EQ(bytes.GetSampleByteArray(sample, raw), param.valid[sample]) << sample;
    if (param.valid[sample]) {
      EXPECT_EQ(value, param.values[sample]) << sample;
      EXPECT_EQ(std::string(raw.begin(), raw.end()), param.values[sample]) << sample;
    }
  }
}

// Returns the writer's bytes so the brace initializers below can use them.
std::vector<uint8_t> Bytes(const testutil::ByteWriter& writer) { return writer.bytes(); }

// Entry "ab" at offset 0 takes 4 + 2 = 6 bytes, so the second value sits at offset 6, the offset
// the second record names; offset 40 lies past a 6-byte SD block, and the entry at 6 claims 9
// bytes but only 1 follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, VlsdValidityTest,
    ::testing::Values(
        VlsdCase{"ValueBeforeItsRecord", false,
                 Bytes(testutil::ByteWriter().U8(2).U32(2).Text("ab", 2).U8(1).U64(0).U8(2).U32(1).Text("c", 1).U8(1).U64(6)),
                 {}, {true, true}, {"ab", "c"}},
        VlsdCase{"ValueAfterItsRecord", false,
                 Bytes(testutil::ByteWriter().U8(1).U64(0).U8(2).U32(2).Text("ab", 2).U8(1).U64(6).U8(2).U32(1).Text("c", 1)),
                 {}, {true, true}, {"ab", "c"}},
        VlsdCase{"ValueNeverArrives", false,
                 Bytes(testutil::ByteWriter().U8(1).U64(0).U8(2).U32(2).Text("ab", 2).U8(1).U64(6)),
                 {}, {true, false}, {"ab", ""}},
        VlsdCase{"RecordNeverArrives", false,
                 Bytes(testutil::ByteWriter().U8(2).U32(2).Text("ab", 2).U8(1).U64(0).U8(2).U32(1).Text("c", 1)),
                 {}, {true, false}, {"ab", ""}},
        VlsdCase{"EmptyValueThatArrives", false,
                 Bytes(testutil::ByteWriter().U8(1).U64(0).U8(2).U32(0)),
                 {}, {true}, {""}},
        VlsdCase{"OffsetBeyondTheSignalData", true,
                 Bytes(testutil::ByteWriter().U64(0).U64(40)),
                 Bytes(testutil::ByteWriter().U32(2).Text("ab", 2)), {true, false}, {"ab", ""}},
        VlsdCase{"OffsetIntoACutEntry", true,
                 Bytes(testutil::ByteWriter().U64(0).U64(6)),
                 Bytes(testutil::ByteWriter().U32(2).Text("ab", 2).U32(9).Text("c", 1)), {true, false}, {"ab", ""}}),
    [](const ::testing::TestParamInfo<VlsdCase>& info) { return std::string(info.param.name); });

}  // namespace
