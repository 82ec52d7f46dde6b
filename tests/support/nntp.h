// jamnntpd serving JAM bases as newsgroups on 127.0.0.1, and a small NNTP
// client that reads them back: what the interoperability tests use to see
// a JAM base through another program's eyes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norva::test {

// A loopback port that was free a moment ago, or -1.
int freePort();

// A socket connected to 127.0.0.1:port with a 30-second receive time-out,
// or -1.
int connectTo(int port);

// One command, its status line, and the lines of a multi-line answer
// (dot-unstuffed, without their CR LF). Owns the socket.
class NntpClient {
 public:
  explicit NntpClient(int fd) : fd_(fd) {}
  ~NntpClient();
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // One line without its CR LF; "" and failed() once the peer is gone.
  std::string readLine();
  // Sends lines (each ended by CR LF) without waiting for answers.
  void send(const std::string& lines);
  // Sends one command and returns its status line.
  std::string command(const std::string& text);
  // The lines of a multi-line answer up to its closing dot.
  std::vector<std::string> readBlock();
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::string buffer_;
  bool failed_ = false;
};

// jamnntpd serving groups (tag, JAM base path without extension) from the
// files it is given in dir (ending in '/'), stopped by its process id when
// the object goes. jamnntpd does not set SO_REUSEADDR, so every start takes
// a fresh port; port() is -1 when it did not start.
class JamNntpd {
 public:
  JamNntpd(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& groups);
  // The same with a groups file of jamnntpd's own form.
  JamNntpd(const std::string& dir, const std::string& groupsFile);
  ~JamNntpd() { stop(); }
  JamNntpd(const JamNntpd&) = delete;
  JamNntpd& operator=(const JamNntpd&) = delete;

  int port() const { return port_; }
  std::string log() const;

 private:
  void start();
  void stop();

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

struct Article {
  std::map<std::string, std::string> headers;  // name as sent
  std::vector<std::string> body;
  // The header's value, or "(none)".
  std::string header(const std::string& name) const;
};

// The header lines, an empty line and the body of an ARTICLE answer.
Article parseArticle(const std::vector<std::string>& lines);

// Every article of a group in number order; a test failure (not fatal)
// when the group does not hold expected articles or one cannot be read.
std::vector<Article> readGroup(NntpClient& nntp, const std::string& group, size_t expected);

}  // namespace norva::test
