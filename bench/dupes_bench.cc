// Duplicate detection against a full table of 16384 signatures: isDuplicate
// for a new message (signature, index look-up, insertion) and for a
// duplicate, and the bare look-up of DupeTable (a signature that is in the
// table and one that is not) against a plain loop over every slot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/crc32.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/dupes/dupe_table.h"
#include "mailproc/dupes/dupes.h"
#include "platform/file.h"

namespace {

using norva::DupeTable;
using norva::kDupeSlots;

// A full table of distinct random signatures, none of them 0.
std::unique_ptr<DupeTable> fullTable() {
  auto table = std::make_unique<DupeTable>();
  std::mt19937 random(1234);
  for (size_t i = 0; i < kDupeSlots; ++i) table->insert(random() | 1);
  table->commit();
  return table;
}

// An echomail message of about 2 KB with a MSGID and an origin line.
void fillMessage(norva::MessageRecord& message) {
  norva::clearMessage(message);
  std::strcpy(message.fromUserName, "Ingrid Halvorsen");
  std::strcpy(message.toUserName, "All");
  std::strcpy(message.subject, "Re: New nodelist segment");
  message.year = 2024;
  message.month = 3;
  message.day = 7;
  message.hour = 9;
  message.minute = 5;
  std::string text = "AREA:NORVA.TEST\r\x01MSGID: 2:250/1 00000000\r\x01PID: Editor 1.0\r";
  while (text.size() < 2000) text += "A line of message text that says nothing in particular.\r";
  text += "--- Editor 1.0\r * Origin: A test system (2:250/1)\r";
  std::memcpy(message.text, text.data(), text.size());
}

// Puts serial as 8 hex digits into the MSGID line of fillMessage.
void setSerial(norva::MessageRecord& message, uint32_t serial) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", serial);
  std::memcpy(message.text + std::strlen("AREA:NORVA.TEST\r\x01MSGID: 2:250/1 "), digits, 8);
}

// The run state of a Toss with dupe detection and a full NORVA.DUP loaded.
class LoadedBase {
 public:
  LoadedBase() {
    dir_ =
        std::filesystem::temp_directory_path() / ("norva-dupes-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    norva::Run& r = norva::run();
    r.systemDir = dir_.string() + "/";
    r.config.mailOptions = norva::kMailDupeDetection;
    if (!norva::platform::writeFileAtomic(r.systemDir + "NORVA.DUP", fullTable()->encode())) {
      std::abort();
    }
    norva::loadDupeBase(dupes);
  }
  ~LoadedBase() {
    dupes.table.reset();
    norva::run().beforeExit = nullptr;
    std::filesystem::remove_all(dir_);
  }

  norva::DupeBase dupes;

 private:
  std::filesystem::path dir_;
};

void benchIsDuplicateNewMessage(benchmark::State& state) {
  LoadedBase base;
  auto message = std::make_unique<norva::MessageRecord>();
  fillMessage(*message);
  const uint32_t tagCrc = norva::crcUpper("NORVA.TEST");
  uint32_t serial = 0x10000000;
  for (auto _ : state) {
    setSerial(*message, ++serial);
    benchmark::DoNotOptimize(norva::isDuplicate(base.dupes, *message, tagCrc));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchIsDuplicateNewMessage);

// A duplicate: the table is full, and the message's signature was the
// first of it.
void benchIsDuplicateKnownMessage(benchmark::State& state) {
  LoadedBase base;
  auto message = std::make_unique<norva::MessageRecord>();
  fillMessage(*message);
  const uint32_t tagCrc = norva::crcUpper("NORVA.TEST");
  for (uint32_t serial = 1; serial < kDupeSlots; ++serial) {
    setSerial(*message, serial);
    (void)norva::isDuplicate(base.dupes, *message, tagCrc);
  }
  setSerial(*message, 0xFEEDFACE);
  (void)norva::isDuplicate(base.dupes, *message, tagCrc);
  for (auto _ : state) benchmark::DoNotOptimize(norva::isDuplicate(base.dupes, *message, tagCrc));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchIsDuplicateKnownMessage);

// The look-up alone: signatures that are in the full table, and ones that
// are not.
void benchTableLookupHit(benchmark::State& state) {
  const std::unique_ptr<DupeTable> table = fullTable();
  std::vector<uint32_t> held(kDupeSlots);
  for (size_t i = 0; i < kDupeSlots; ++i) held[i] = table->slot((i * 7919) % kDupeSlots);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->contains(held[next]));
    next = (next + 1) % kDupeSlots;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchTableLookupHit);

void benchTableLookupMiss(benchmark::State& state) {
  const std::unique_ptr<DupeTable> table = fullTable();
  uint32_t missing = 0;  // even: fullTable stores odd values only
  for (auto _ : state) {
    missing += 0x9E3779B8;
    benchmark::DoNotOptimize(table->contains(missing));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchTableLookupMiss);

// For comparison: the search without an index, a plain loop over the slots
// for a signature that is not in the table.
void benchPlainLoopMiss(benchmark::State& state) {
  const std::unique_ptr<DupeTable> table = fullTable();
  std::vector<uint16_t> low(kDupeSlots);
  std::vector<uint16_t> high(kDupeSlots);
  for (size_t i = 0; i < kDupeSlots; ++i) {
    low[i] = static_cast<uint16_t>(table->slot(i));
    high[i] = static_cast<uint16_t>(table->slot(i) >> 16);
  }
  const uint16_t key = 0x0000;
  for (auto _ : state) {
    bool found = false;
    for (size_t i = 0; i < kDupeSlots; ++i) {
      if (low[i] == key && high[i] == 0xFFFF) {
        found = true;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDupeSlots * 2);
}
BENCHMARK(benchPlainLoopMiss);

}  // namespace
