/*
 * Builds area and node records with fixed defaults and writes or reads whole NORVA area and node
 * files through SystemFile. A write removes any existing file and opens a new one. For area files
 * the record size follows maxExports. Each record is encoded into the file's record buffer and
 * written at its index, then the record count is set and the file closed. Reading walks
 * 0..recordCount-1 and decodes each record as stored. Every failure throws std::runtime_error.
 */
#include "tests/support/records.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/le.h"
#include "common/system_file.h"
#include "platform/names.h"

namespace norva::test {

namespace {

// A file that does not exist is not an error; this throws only when the file is there and cannot
// be removed.
void removeExisting(const std::string& path) {
  if (platform::findExisting(path) && !platform::removeFile(path)) {
    throw std::runtime_error("cannot remove " + path);
  }
}

// Opens index in dir as a new, empty file.
void openNew(SystemFile& file, int index, const std::string& dir, int maxExports) {
  // Removing first means the open below always starts from no file, whatever the directory held
  // before.
  removeExisting(dir + std::string(systemFileKind(index)->fileName));
  if (!file.open(index, dir, static_cast<uint16_t>(maxExports), false)) {
    throw std::runtime_error("cannot create " + std::string(systemFileKind(index)->fileName) +
                             " in " + dir);
  }
}

void writeAreas(int index, const std::string& dir, int maxExports,
                const std::vector<AreaRecord>& areas) {
  SystemFile file;
  openNew(file, index, dir, maxExports);
  for (size_t i = 0; i < areas.size(); ++i) {
    std::span<uint8_t> buffer = file.record();
    // The record buffer is zeroed before each encode, so no bytes from the previous record carry
    // over.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    encodeAreaRecord(areas[i], maxExports, buffer);
    // Record i goes to slot i, so the file keeps the vector's order.
    if (!file.write(static_cast<uint16_t>(i))) throw std::runtime_error("cannot write area");
  }
  // The count is set after all writes; an empty vector still yields a valid file with count 0,
  // which SystemDir relies on.
  file.setRecordCount(static_cast<uint16_t>(areas.size()));
  if (!file.close()) throw std::runtime_error("cannot close the area file");
}

}  // namespace

AreaRecord makeArea(std::string_view tag, const std::vector<NodeAddress>& links, uint16_t board,
                    std::string_view jamPath) {
  AreaRecord area;
  std::memcpy(area.signature, kAreaSignature, 2);
  setFieldText(area.areaName, tag);
  setFieldText(area.msgBasePath, jamPath);
  area.board = board;
  area.options = kAreaActive;
  area.group = 1;
  area.originAka = 0;
  area.flagsOrder = kFlagsOrderCurrent;
  // The limit checked is kMaxExports, not the maxExports later passed to writeAreaFile; exports
  // past the given links keep their default values.
  if (links.size() > static_cast<size_t>(kMaxExports)) throw std::runtime_error("too many links");
  for (size_t i = 0; i < links.size(); ++i) area.exports[i].address = links[i];
  return area;
}

NodeRecord makeNode(const NodeAddress& address, uint8_t archiver, std::string_view sysOpName) {
  // newNodeRecord supplies the defaults for the archiver; only signature, address, group mask 1
  // and SysOp name are set here.
  NodeRecord node = newNodeRecord(archiver);
  std::memcpy(node.signature, kNodeSignature, 2);
  node.node = address;
  node.groups = 1;
  setFieldText(node.sysOpName, sysOpName);
  return node;
}

void writeAreaFile(const std::string& dir, int maxExports, const std::vector<AreaRecord>& areas) {
  writeAreas(kAreaFile, dir, maxExports, areas);
}

void writeAreaDefaultsFile(const std::string& dir, int maxExports, const AreaRecord& defaults) {
  writeAreas(kAreaDefaultsFile, dir, maxExports, {defaults});
}

void writeNodeFile(const std::string& dir, const std::vector<NodeRecord>& nodes) {
  SystemFile file;
  // Node records have the fixed size kNodeRecordSize, so the exports argument just takes
  // kMinExports.
  openNew(file, kNodeFile, dir, kMinExports);
  for (size_t i = 0; i < nodes.size(); ++i) {
    encodeNodeRecord(nodes[i], file.record().first<kNodeRecordSize>());
    if (!file.write(static_cast<uint16_t>(i))) throw std::runtime_error("cannot write node");
  }
  file.setRecordCount(static_cast<uint16_t>(nodes.size()));
  if (!file.close()) throw std::runtime_error("cannot close the node file");
}

// maxExports must equal the value used when the file was written, since it sets both the record
// size and the decode layout.
std::vector<AreaRecord> readAreaFile(const std::string& dir, int maxExports) {
  SystemFile file;
  if (!file.open(kAreaFile, dir, static_cast<uint16_t>(maxExports), false)) {
    throw std::runtime_error("cannot open NORVA.AR in " + dir);
  }
  std::vector<AreaRecord> areas;
  // A failed read throws instead of returning the records read so far.
  for (uint16_t i = 0; i < file.recordCount(); ++i) {
    if (!file.read(i)) throw std::runtime_error("cannot read area");
    areas.push_back(decodeAreaRecord(file.record(), maxExports));
  }
  return areas;
}

std::vector<NodeRecord> readNodeFile(const std::string& dir) {
  SystemFile file;
  if (!file.open(kNodeFile, dir, kMinExports, false)) {
    throw std::runtime_error("cannot open NORVA.NOD in " + dir);
  }
  std::vector<NodeRecord> nodes;
  for (uint16_t i = 0; i < file.recordCount(); ++i) {
    if (!file.read(i)) throw std::runtime_error("cannot read node");
    nodes.push_back(decodeNodeRecord(file.record().first<kNodeRecordSize>()));
  }
  return nodes;
}

}  // namespace norva::test
