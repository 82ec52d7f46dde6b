// Unpacking an inbound mail bundle into the inbound directory with the
// decompression program configured for its archive method (or the general
// unpack shell), between the optional Pre and Post commands. The bundle is
// deleted only when packets or BCL files came out of it and they are
// durable.
#pragma once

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

// Unpacks the bundle at path; entry is its directory entry (size and time
// for the log). The programs run in the inbound directory. A bundle that cannot be unpacked stays
// where it is; after a failed decompression the "*.PKT" files of the inbound directory are deleted.
void unpackBundle(std::string_view path, const platform::DirEntry& entry);

}  // namespace norva
