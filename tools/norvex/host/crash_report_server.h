// The server end of the daemon's crash reporter: a Unix stream socket at the path the reporter's
// pipe name maps to. Each daemon connects at its start and keeps the connection; after a fatal
// signal it writes one report and the connection closes.
//
// Threading: one thread. Ownership: owns the socket, its file (removed when the object goes) and
// the open connections.
#pragma once

#include <string>
#include <vector>

namespace norvex::tool {

class CrashReportServer {
public:
  // Listens at `path` (mode 0600). When a live server of ours already listens there (another
  // mount), or the file belongs to someone else, serving() is false and nothing is taken over; a
  // socket file of ours that nobody listens on is replaced.
  explicit CrashReportServer(std::string path);
  CrashReportServer(const CrashReportServer&) = delete;
  CrashReportServer& operator=(const CrashReportServer&) = delete;
  ~CrashReportServer();

  bool serving() const { return descriptor_ >= 0; }

  // Takes in waiting connections (our own user's only) and what they sent, without blocking.
  // Returns each report whose connection closed after sending something.
  std::vector<std::string> collect();

private:
  struct Client {
    int descriptor;
    std::string received;
  };
  std::string path_;
  int descriptor_ = -1;
  std::vector<Client> clients_;
};

} // namespace norvex::tool
