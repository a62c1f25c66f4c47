/*
 * Tests WindowsHandleFile by giving it a FileCalls seam of function pointers in place of the
 * system calls. The counting wrappers record into the global observed, which SetUp clears, and
 * then forward to the real calls, so data still reaches the disk while the tests check how
 * transfers are split and how often the handle is closed. Fault functions set a Windows error and
 * return FALSE, and each failure must surface as a WindowsSysCall carrying its label and that
 * code. Other tests cover reads at the end of the file, writes past it and truncation in both
 * directions.
 */
#include "crypto/windows_handle_file.h"

#include "crypto/storage_errors.h"
#include "platform/win32/windows.h"

#include "handle_folder.h"
#include "reference_cipher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace norvex::daemon {
namespace {

using test::Bytes;

// What the seam saw: the length of every ReadFile and WriteFile call, and the closes.
struct Observed {
  // One entry per call, in call order, holding the byte count asked for; the tests compare whole
  // vectors, so an extra or merged call fails them.
  std::vector<DWORD> reads, writes;
  int closes = 0;
} observed;

// Records the requested length before calling the real ReadFile, so the data still moves and only
// the call sizes are observed.
BOOL countingRead(HANDLE h, LPVOID b, DWORD n, LPDWORD done, LPOVERLAPPED o) {
  observed.reads.push_back(n);
  return ::ReadFile(h, b, n, done, o);
}
BOOL countingWrite(HANDLE h, LPCVOID b, DWORD n, LPDWORD done, LPOVERLAPPED o) {
  observed.writes.push_back(n);
  return ::WriteFile(h, b, n, done, o);
}
BOOL countingClose(HANDLE h) {
  ++observed.closes;
  return ::CloseHandle(h);
}

// Only read, write and close are replaced; seek, truncation and size keep whatever a default
// FileCalls holds.
FileCalls countingCalls() {
  FileCalls calls;
  calls.readFile = &countingRead;
  calls.writeFile = &countingWrite;
  calls.closeHandle = &countingClose;
  return calls;
}

class WindowsHandleFileTest : public ::testing::Test {
protected:
  // observed is one global shared by every test, so it must be cleared before each one or earlier
  // counts would leak in.
  void SetUp() override { observed = {}; }

  WindowsHandleFile openFile(const std::string& name, DWORD access) {
    HANDLE handle = folder.open(name, access, OPEN_ALWAYS);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    // The WindowsHandleFile takes over the handle; the first test counts exactly one close once
    // the object leaves scope.
    return WindowsHandleFile(handle, countingCalls());
  }

  test::HandleFolder folder;
};

TEST_F(WindowsHandleFileTest, TransfersGoInSystemCallsOfAtMost100000Bytes) {
  // 250000 bytes at no more than 100000 per call split into 100000, 100000 and 50000, for writes
  // and reads alike.
  const Bytes data = test::patternBytes(250'000, 1);
  {
    auto file = openFile("big", GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(file.write(data.data(), data.size(), 0), 250'000u);
    EXPECT_EQ(observed.writes, (std::vector<DWORD>{100'000, 100'000, 50'000}));
    Bytes out(250'000);
    EXPECT_EQ(file.read(out.data(), out.size(), 0), 250'000u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(observed.reads, (std::vector<DWORD>{100'000, 100'000, 50'000}));
    EXPECT_EQ(file.size(), 250'000);
  }
  // Checked after the inner block so the file's destructor has already run.
  EXPECT_EQ(observed.closes, 1);
  EXPECT_EQ(folder.get("big"), data);
}

TEST_F(WindowsHandleFileTest, ReadsEndAtTheEndOfTheFile) {
  const Bytes data = test::patternBytes(1'000, 2);
  folder.put("f", data);
  auto file = openFile("f", GENERIC_READ);
  Bytes out(10, 0);
  // From offset 996 only 4 of the 1000 bytes remain, so a 10-byte read returns 4; at or past the
  // end it returns 0 instead of throwing.
  EXPECT_EQ(file.read(out.data(), 10, 996), 4u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(data.end() - 4, data.end()));
  EXPECT_EQ(file.read(out.data(), 10, 1'000), 0u);
  EXPECT_EQ(file.read(out.data(), 10, 50'000), 0u);
}

TEST_F(WindowsHandleFileTest, WritesAtAnyOffsetAndTruncatesBothWays) {
  folder.put("f", test::patternBytes(1'000, 3));
  auto file = openFile("f", GENERIC_READ | GENERIC_WRITE);
  const Bytes patch = {1, 2, 3};
  // Writing 3 bytes at offset 1500 of a 1000-byte file grows it to 1503.
  EXPECT_EQ(file.write(patch.data(), patch.size(), 1'500), 3u);
  EXPECT_EQ(file.size(), 1'503);
  file.truncate(0);
  EXPECT_EQ(std::filesystem::file_size(folder.file("f")), 0u);
  // Growing from 0 to 2000 bytes fills with zeros, as the whole-file comparison below checks.
  file.truncate(2'000);
  EXPECT_EQ(std::filesystem::file_size(folder.file("f")), 2'000u);
  EXPECT_EQ(folder.get("f"), Bytes(2'000, 0));
  EXPECT_NE(file.flush(), FALSE);
}

TEST_F(WindowsHandleFileTest, HandleWithoutReadAccessFailsWithAccessDenied) {
  folder.put("f", test::patternBytes(100, 4));
  auto file = openFile("f", GENERIC_WRITE);
  Bytes out(10);
  try {
    // The handle lacks GENERIC_READ, so the real ReadFile fails and its error surfaces under the
    // read label.
    file.read(out.data(), out.size(), 0);
    ADD_FAILURE() << "no exception";
  } catch (const WindowsSysCall& e) {
    EXPECT_STREQ(e.what(), "Read from file");
    EXPECT_EQ(e.errorCode, ERROR_ACCESS_DENIED);
  }
}

// Each failing call, through the seam, must surface with its own label and the error code.
BOOL failSeek(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) {
  SetLastError(ERROR_NEGATIVE_SEEK);
  return FALSE;
}
BOOL failWrite(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL failTruncate(HANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
BOOL failSize(HANDLE, PLARGE_INTEGER) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
// Reports success while taking no bytes; a write that retried until everything was taken would
// never return.
BOOL acceptNothing(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  return TRUE;
}

TEST_F(WindowsHandleFileTest, FailingCallsCarryTheirLabelAndCode) {
  folder.put("f", test::patternBytes(100, 5));
  Bytes buffer(10);
  struct Case {
    const char* label;
    DWORD code;
    std::function<void(FileCalls&)> fault;
    std::function<void(WindowsHandleFile&)> act;
  };
  // The last case installs no fault: the test expects the real seek to reject an offset of ~0ULL
  // as negative.
  const Case cases[] = {
      {"Seek file for read", ERROR_NEGATIVE_SEEK, [](FileCalls& c) { c.setFilePointerEx = &failSeek; },
       [&](WindowsHandleFile& f) { f.read(buffer.data(), 10, 0); }},
      {"Seek file for write", ERROR_NEGATIVE_SEEK, [](FileCalls& c) { c.setFilePointerEx = &failSeek; },
       [&](WindowsHandleFile& f) { f.write(buffer.data(), 10, 0); }},
      {"Seek file for truncation", ERROR_NEGATIVE_SEEK, [](FileCalls& c) { c.setFilePointerEx = &failSeek; },
       [](WindowsHandleFile& f) { f.truncate(5); }},
      {"Write to file", ERROR_DISK_FULL, [](FileCalls& c) { c.writeFile = &failWrite; },
       [&](WindowsHandleFile& f) { f.write(buffer.data(), 10, 0); }},
      {"Truncate file", ERROR_ACCESS_DENIED, [](FileCalls& c) { c.setEndOfFile = &failTruncate; },
       [](WindowsHandleFile& f) { f.truncate(5); }},
      {"Seek file for read", ERROR_NEGATIVE_SEEK, [](FileCalls&) {},
       [&](WindowsHandleFile& f) { f.read(buffer.data(), 10, ~0ULL); }},
  };
  for (const auto& c : cases) {
    // A fresh seam and handle for each case, so one case's fault never reaches the next.
    FileCalls calls;
    c.fault(calls);
    WindowsHandleFile file(folder.open("f", GENERIC_READ | GENERIC_WRITE), calls);
    try {
      c.act(file);
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const WindowsSysCall& e) {
      EXPECT_STREQ(e.what(), c.label);
      EXPECT_EQ(e.errorCode, c.code) << c.label;
      // A copy of the exception must keep the error code too.
      const WindowsSysCall copy = e;
      EXPECT_EQ(copy.errorCode, c.code);
    }
  }
  // None of the failed calls may have changed the stored bytes.
  EXPECT_EQ(folder.get("f"), test::patternBytes(100, 5));
}

TEST_F(WindowsHandleFileTest, OddSystemAnswersNeitherThrowNorHang) {
  folder.put("f", test::patternBytes(100, 6));
  FileCalls calls;
  calls.getFileSizeEx = &failSize;
  calls.writeFile = &acceptNothing;
  WindowsHandleFile file(folder.open("f", GENERIC_READ | GENERIC_WRITE), calls);
  // A failed size query yields -1 instead of an exception.
  EXPECT_EQ(file.size(), -1);
  Bytes data(10, 1);
  // With the write accepting nothing, write returns 0 rather than looping.
  EXPECT_EQ(file.write(data.data(), data.size(), 0), 0u);
}

} // namespace
} // namespace norvex::daemon
