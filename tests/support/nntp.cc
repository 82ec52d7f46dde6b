/*
 * Starts jamnntpd as a child process on a loopback port and speaks NNTP to it over a socket, so
 * tests can read JAM bases back as newsgroups. JamNntpd writes the groups, allow, users and xlat
 * files into its directory, then tries up to five fresh ports, forking the server and polling with
 * connectTo until it either accepts a connection or exits. NntpClient keeps unread bytes in
 * buffer_ and a sticky failed_ flag: once a send or recv fails, every later readLine, command and
 * readBlock returns empty without touching the socket. readGroup pipelines one ARTICLE per article
 * number and parses each answer with parseArticle.
 */
#include "tests/support/nntp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/peers.h"
#include "tests/support/system_dir.h"

namespace norva::test {

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one it
// picked. The socket is closed before returning, so the port is not held for jamnntpd.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // With the time-out, a server that never answers makes recv return -1 after 30 seconds, and
  // readLine marks the client failed instead of blocking forever.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

NntpClient::~NntpClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Refills buffer_ with recv until it holds a whole CR LF line. A closed peer (recv returns 0), an
// error or the time-out sets failed_, and whatever partial line is buffered stays there.
std::string NntpClient::readLine() {
  while (!failed_) {
    const size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      // Example: buffer "200 ok\r\n211" returns "200 ok" and keeps "211" for the next call.
      buffer_.erase(0, end + 2);
      return line;
    }
    char chunk[65536];
    const ssize_t n = fd_ < 0 ? -1 : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      failed_ = true;
      break;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  return "";
}

void NntpClient::send(const std::string& lines) {
  if (fd_ < 0 ||
      ::send(fd_, lines.data(), lines.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(lines.size())) {
    failed_ = true;
  }
}

std::string NntpClient::command(const std::string& text) {
  send(text + "\r\n");
  // When the send failed, nothing is read, so a dead connection cannot block here.
  return failed_ ? "" : readLine();
}

std::vector<std::string> NntpClient::readBlock() {
  std::vector<std::string> lines;
  while (!failed_) {
    std::string line = readLine();
    if (line == ".") break;
    // The server doubles a leading dot so that such a line cannot be mistaken for the closing dot;
    // one is removed again, so "..x" becomes ".x".
    if (line.starts_with("..")) line.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

namespace {

std::string groupsFileOf(const std::vector<std::pair<std::string, std::string>>& groups) {
  std::string text;
  // Example: ("TEST", "/tmp/b/test") gives the line "TEST A 2:250/1 /tmp/b/test".
  for (const auto& [tag, path] : groups) text += tag + " A 2:250/1 " + path + "\n";
  return text;
}

}  // namespace

JamNntpd::JamNntpd(const std::string& dir,
                   const std::vector<std::pair<std::string, std::string>>& groups)
    : JamNntpd(dir, groupsFileOf(groups)) {}

JamNntpd::JamNntpd(const std::string& dir, const std::string& groupsFile) : dir_(dir) {
  writeFile(dir + "groups", groupsFile);
  writeFile(dir + "allow", "127.0.0.1 * *\n");
  writeFile(dir + "users", "");
  writeFile(dir + "xlat",
            "defaultread LATIN-1\nread LATIN-1 iso-8859-1\n"
            "defaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n");
  // start() sets port_ only once the server accepts a connection, so the loop stops at the first
  // success. After five failed starts port_ stays -1.
  for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt) start();
}

std::string JamNntpd::log() const { return readFile(dir_ + "log"); }

void JamNntpd::start() {
  const int port = freePort();
  const std::string program = peerProgram("jamnntpd");
  std::vector<std::string> args = {program,
                                   "-p",
                                   std::to_string(port),
                                   "-g",
                                   dir_ + "groups",
                                   "-a",
                                   dir_ + "allow",
                                   "-u",
                                   dir_ + "users",
                                   "-x",
                                   dir_ + "xlat",
                                   "-l",
                                   dir_ + "log",
                                   "-noecholog",
                                   "-noencode",
                                   "-def_flowed",
                                   "off"};
  std::vector<char*> argv;
  // argv points into the strings of args, which therefore must live until execv. The trailing null
  // pointer ends the list, as execv requires.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    // The child's standard descriptors go to /dev/null so the server's output stays out of the
    // test output. Exit code 127 reports that execv itself failed.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Wait up to 5 seconds for the listener; a server that ended lost the
  // port to someone else.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After 100 polls of 50 ms with no listener, the child is stopped and port_ stays -1.
  stop();
}

// Sends SIGTERM and polls for up to 100 × 20 ms = 2 seconds, then sends SIGKILL and waits
// blockingly, so the child is always reaped. A pid_ of -1 (never started or already reaped) makes
// this a no-op.
void JamNntpd::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string Article::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string("(none)") : it->second;
}

// Headers run up to the first empty line. Each is split at the first ": "; lines without it are
// dropped, and a repeated name keeps its last value.
Article parseArticle(const std::vector<std::string>& lines) {
  Article article;
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const size_t colon = lines[i].find(": ");
    if (colon != std::string::npos) {
      article.headers[lines[i].substr(0, colon)] = lines[i].substr(colon + 2);
    }
  }
  // The ++i skips the empty separator line. If there is no empty line, i is already past the end
  // and the body stays empty.
  for (++i; i < lines.size(); ++i) article.body.push_back(lines[i]);
  return article;
}

std::vector<Article> readGroup(NntpClient& nntp, const std::string& group, size_t expected) {
  std::vector<Article> articles;
  const std::string status = nntp.command("GROUP " + group);
  EXPECT_TRUE(status.starts_with("211 ")) << status;
  unsigned long count = 0, first = 0, last = 0;
  // Example: "211 3 1 3 TEST" gives count 3 and the range 1..3, so ARTICLE 1, 2 and 3 are sent.
  if (std::sscanf(status.c_str(), "211 %lu %lu %lu", &count, &first, &last) != 3) return articles;
  EXPECT_EQ(count, expected) << status;
  if (count == 0) return articles;
  // The commands go out at once (NNTP allows that); the answers come in
  // order.
  std::string commands;
  for (unsigned long n = first; n <= last; ++n) commands += "ARTICLE " + std::to_string(n) + "\r\n";
  nntp.send(commands);
  // Stops early if the connection fails. A non-220 answer has no block after it, so the loop goes
  // straight on to the next number.
  for (unsigned long n = first; n <= last && !nntp.failed(); ++n) {
    const std::string answer = nntp.readLine();
    if (!answer.starts_with("220 ")) {
      ADD_FAILURE() << group << " ARTICLE " << n << ": " << answer;
      continue;
    }
    articles.push_back(parseArticle(nntp.readBlock()));
  }
  return articles;
}

}  // namespace norva::test
