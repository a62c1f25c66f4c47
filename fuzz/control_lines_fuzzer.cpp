// The control channel as the daemon reads it: bytes from the controlling application, split into
// reads at arbitrary places, through the newline framing (MessageSocket::readLine) into the
// protocol (CommunicationSocket::processCommand) with requests 1 to 3 pending. A malformed answer
// may throw (the daemon then stops); anything else (a crash, a sanitizer report, an exception
// that is not a std::exception) is a finding.
//
// Input: the stream itself; its last bytes also choose the read sizes and how often the stream is
// repeated (to reach lines longer than the 64 KiB buffer).
#include "control/communication_socket.h"
#include "control/message_socket.h"
#include "platform/logging/log.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace norvex::daemon;

class FuzzTransport : public MessageSocket {
public:
  FuzzTransport(std::string stream, std::vector<std::size_t> readSizes)
      : stream_(std::move(stream)), readSizes_(std::move(readSizes)) {}

  bool readData(char* destination, std::size_t capacity, std::size_t* bytesRead) override {
    if (at_ == stream_.size()) {
      connected_ = false;
      return false;
    }
    std::size_t size = readSizes_.empty() ? capacity : readSizes_[reads_++ % readSizes_.size()];
    size = std::min({size, capacity, stream_.size() - at_});
    std::memcpy(destination, stream_.data() + at_, size);
    at_ += size;
    *bytesRead = size;
    return true;
  }
  bool writeData(const char*, std::size_t) override { return true; }
  bool isConnected() const override { return connected_; }

private:
  std::string stream_;
  std::vector<std::size_t> readSizes_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
  bool connected_ = true;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::setMaxSeverity(log::Severity::none);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::size_t> readSizes(provider.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::size_t& readSize : readSizes) {
    readSize = provider.ConsumeIntegralInRange<std::size_t>(1, 70000);
  }
  const int repeat = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int>(2, 40) : 1;
  const std::string once = provider.ConsumeRemainingBytesAsString();
  std::string stream;
  for (int i = 0; i < repeat; ++i) {
    stream += once;
  }

  FuzzTransport transport(std::move(stream), std::move(readSizes));
  CommunicationSocket channel(transport);
  picojson::object body;
  body["path"] = picojson::value("x");
  int answered = 0;
  channel.request("one", picojson::value(body), [&answered](const picojson::value&) { ++answered; });
  channel.request("two", picojson::value(), {});
  // An answer that sends the next request from inside its callback, as the driver's hand-offs do.
  channel.request("three", picojson::value(),
                  [&channel](const picojson::value& reply) { channel.request("four", reply, {}); });
  try {
    while (channel.poll()) {
    }
  } catch (const std::exception&) {
    // A malformed or unknown answer: the daemon stops on it, which is the expected outcome.
  }
  return 0;
}
