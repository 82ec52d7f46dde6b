// Loading the area table from NORVA.AR: one entry per area in file order
// with its export map and SEEN-BY AKAs, the export entries of its links,
// the checks of tags, limits and origin AKAs, and the automatic
// disconnection of pass-through areas left with only their uplink.
#pragma once

#include <vector>

#include "common/area_record.h"
#include "common/config.h"

namespace norva {

struct MailTables;

inline constexpr char kBadAreaFileText[] = "Bad or missing NORVA.AR";
inline constexpr char kUndefinedTagsText[] =
    "One or more area tags are not defined. Please run Halden.";
inline constexpr char kTooManyAreasFormat[] = "More than %u areas listed in Norva.Ar";
inline constexpr char kUndefinedOriginFormat[] =
    "ERROR: Origin address of area %s (AKA %u) is not defined";
inline constexpr char kUndefinedOriginsText[] = "One or more origin addresses are not defined";
inline constexpr char kLocalAkaLinkFormat[] = "Warning: Can't forward area %s to a local AKA";

// Reads NORVA.AR into tables (the node table must be loaded). Ends
// the program with errorlevel 1 when the file does not open or cannot be
// read, 2 without memory, and 4 for an empty tag, more than 8000 areas,
// more than 1024 export entries or areas whose origin AKA is not defined.
// Links to own AKAs, unknown nodes and missing fakenets are warnings.
// Areas are disconnected automatically only when the whole table loaded
// without an error that ends the run, so that an area never leaves the
// file without its netmails.
void loadAreaTable(MailTables& tables);

// Fills tables with the areas of records, in their order, as loadAreaTable
// does with the records it reads (the same checks, export maps and export
// entries; the node table must be loaded), but without an area file: no
// area is disconnected automatically.
void fillAreaTable(MailTables& tables, const Config& config, std::vector<AreaRecord> records);

}  // namespace norva
