// Unpacking an inbound mail bundle with the decompression program
// configured for its archive method (or the general unpack shell), between
// the optional Pre and Post commands, so that a crash at any moment neither
// loses nor doubles a packet.
//
// Each bundle is unpacked into a staging directory of its own,
// "<inbound>/.norva-unpack/<bundle name>/", whose "members/" directory is
// the unpacker's target and working directory (hidden: no "*.PKT" search
// of the inbound directory finds it, no bundle search either). The steps:
//   a. The staging directory is made fresh (one an earlier unpack left
//      without its bundle is removed first).
//   b. The unpacker runs, watched: when what it wrote grows beyond the
//      unpack limit (NORVA_UNPACK_LIMIT, 256 MiB by default) it is killed.
//   c. The members are checked without opening or following anything:
//      links, directories, devices and files with other names are removed
//      unopened, files that are neither "*.pkt" nor "*.bcl" are deleted; the
//      packets left are given owner read and write permission and synced,
//      and so are the directories.
//   d. Commit: the bundle itself is renamed into the staging directory. From
//      now on a staging directory that holds its bundle means "unpacked
//      completely, hand the packets over".
//   e. Each packet is moved into the inbound directory, never replacing a
//      file there (a taken name gives the packet a fresh "%08x" name); the
//      inbound directory is synced.
//   f. The bundle is deleted, then the staging directory.
// finishStagedBundles, at the start of every toss, finishes every staging
// directory that holds its bundle (e, f) and removes every other one (its
// bundle is still in the inbound directory and is unpacked again). Every
// step can be repeated.
//
// A bundle that yields nothing is set aside once, renamed without replacing
// to "<name>.bad" (the bundle search never finds it again): one that holds
// no packet or BCL file, one that unpacks beyond the limit, and one whose
// unpacker fails (an errorlevel, a signal) a second time on the same file
// (the first failure is remembered in "<inbound>/.norva-unpack/<bundle
// name>.failed"). A bundle whose unpacker is not defined, not found or
// cannot be started stays as it is: that is no fault of the bundle. Every
// failed unpack is logged with the bundle's name and returned: the run
// ends with errorlevel 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/names.h"

namespace norva {

inline constexpr char kUnknownUtilityUsedText[] = "Unknown archiving utility used for %s";
inline constexpr char kDecompressionNotDefinedText[] =
    "Archive decompression program for %s method not defined";
inline constexpr char kDecompressionNotFoundText[] =
    "Archive decompression program for %s method not found";
inline constexpr char kDecompressingText[] = "Decompressing %s (%s)";
inline constexpr char kCannotUnpackText[] = "Cannot unpack bundle %s";
inline constexpr char kNoPacketsFoundText[] = "No PKT or BCL file(s) found after un%sing file %s";

// The texts of the staged unpack.
inline constexpr char kUnpackLimitText[] =
    "Bundle %s unpacks to more than %llu bytes (NORVA_UNPACK_LIMIT): its unpacker was stopped";
inline constexpr char kNotRegularText[] =
    "Bundle %s: %s is not a regular file (%s); removed unopened";
inline constexpr char kNotPacketsText[] =
    "Bundle %s: %u file(s) that are not PKT or BCL files deleted";
inline constexpr char kMemberRenamedText[] =
    "Bundle %s: %s renamed to %s, its name is taken in the inbound directory";
inline constexpr char kSetAsideText[] = "Bundle %s set aside as %s: %s";
inline constexpr char kCannotSetAsideText[] = "Cannot set bundle %s aside: %s";
inline constexpr char kStagingFailedText[] = "Cannot unpack bundle %s: %s %s: %s";
inline constexpr char kHandOverFailedText[] =
    "Cannot hand over the packets of bundle %s: %s %s: %s; the next run tries again";
inline constexpr char kFinishingText[] = "Finishing the interrupted unpack of bundle %s";
inline constexpr char kUnfinishedRemovedText[] =
    "Removed the interrupted unpack of bundle %s; the bundle is unpacked again";
inline constexpr char kEarlierUnpackWaitsText[] =
    "Bundle %s waits: the packets of an earlier bundle of that name are not handed over yet";
inline constexpr char kBadUnpackLimitText[] =
    "NORVA_UNPACK_LIMIT is not a number of bytes (%s); the limit is %llu bytes";

// Reasons for setting a bundle aside.
inline constexpr char kAsideNoPackets[] = "it holds no PKT or BCL file";
inline constexpr char kAsideTooBig[] = "it unpacks to more than %llu bytes";
inline constexpr char kAsideFailsAgain[] = "its unpacker failed on it twice";

inline constexpr char kStagingDirectoryName[] = ".norva-unpack";
inline constexpr uint64_t kDefaultUnpackLimit = uint64_t{256} << 20;

// The bound of what one bundle may unpack: NORVA_UNPACK_LIMIT (bytes,
// digits only) or kDefaultUnpackLimit. Any other value is logged and the
// default used.
uint64_t unpackLimit();

// Unpacks the bundle at path (in the configured inbound directory); entry
// is its directory entry (size and time for the log). Afterwards the
// bundle's packets wait in the inbound directory and the bundle is gone,
// or the bundle is where it was (or set aside), with every failure logged.
// False when something failed (the run goes on).
[[nodiscard]] bool unpackBundle(std::string_view path, const platform::DirEntry& entry);

// Finishes or removes the staging directories that earlier unpacks left in
// inbound (a path ending with '/'), and drops failure notes of bundles
// that are gone. Called at the start of every toss, before the loose
// packets are tossed. A hand-over that fails is logged and tried again by
// the next run; false then (the run goes on).
[[nodiscard]] bool finishStagedBundles(const std::string& inbound);
// The same for the configured inbound directory.
[[nodiscard]] bool finishStagedBundles();

}  // namespace norva
