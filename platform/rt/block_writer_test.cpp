// BlockWriter starts the write-back of what it has written as it goes; that
// changes nothing in what the file holds, and a device that fails the
// write-back fails the write.

#include "platform/rt/block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/host_calls.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

// The ranges asked for, and the error to give (0: none).
std::vector<std::pair<off_t, off_t>> asked;
int refuseWith = 0;

int RecordSyncFileRange(int fd, off_t offset, off_t size, unsigned flags) {
  asked.emplace_back(offset, size);
  if (flags != SYNC_FILE_RANGE_WRITE) {
    ADD_FAILURE() << "waits: flags " << flags;
  }
  if (refuseWith != 0) {
    errno = refuseWith;
    return -1;
  }
  return host::kRealCalls.sync_file_range(fd, offset, size, flags);
}

class BlockWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked.clear();
    refuseWith = 0;
    host::calls.sync_file_range = RecordSyncFileRange;
    fd_ = ::open(sandbox_.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    host::calls = host::kRealCalls;
    ::close(fd_);
  }

  // `size` bytes in odd-sized pieces, as the line copy hands them on.
  static std::string Content(size_t size) {
    std::string content(size, 'x');
    for (size_t i = 0; i < size; i += 997) content[i] = char('a' + i % 26);
    return content;
  }
  static std::error_code WriteInPieces(rt::BlockWriter& writer,
                                       const std::string& content) {
    for (size_t at = 0; at < content.size(); at += 70001) {
      writer.Append(content.data() + at, std::min<size_t>(70001, content.size() - at));
    }
    return writer.Flush();
  }

  Sandbox sandbox_;
  int fd_ = -1;
};

TEST_F(BlockWriterTest, StartsTheWriteBackOfEachStretchOnceAndInOrder) {
  const off_t step = rt::BlockWriter::kWriteBackSize;
  const std::string content = Content(size_t(3 * step + step / 2));
  rt::BlockWriter writer(fd_);
  ASSERT_FALSE(WriteInPieces(writer, content));
  EXPECT_EQ(sandbox_.Read("out"), content);
  ASSERT_EQ(asked.size(), 3u);
  off_t next = 0;
  for (const auto& [offset, size] : asked) {
    EXPECT_EQ(offset, next);
    EXPECT_GE(size, step);
    EXPECT_LT(size, step + off_t(rt::BlockWriter::kBlockSize) * 2);
    next = offset + size;
  }
  EXPECT_LE(next, off_t(content.size()));
}

TEST_F(BlockWriterTest, ASmallFileAsksForNoWriteBack) {
  rt::BlockWriter writer(fd_);
  ASSERT_FALSE(WriteInPieces(writer, Content(300000)));
  EXPECT_TRUE(asked.empty());
}

TEST_F(BlockWriterTest, AWriteBackThatFailsOnTheDeviceFailsTheWrite) {
  for (int error : {EIO, ENOSPC}) {
    asked.clear();
    refuseWith = error;
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    rt::BlockWriter writer(fd_);
    const std::error_code ec =
        WriteInPieces(writer, Content(size_t(2 * rt::BlockWriter::kWriteBackSize)));
    EXPECT_EQ(ec.value(), error);
    // Nothing more is written after the error.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_LT(::lseek(fd_, 0, SEEK_END), 2 * rt::BlockWriter::kWriteBackSize);
  }
}

TEST_F(BlockWriterTest, AHostThatRefusesTheCallIsNotAskedAgainAndTheWriteGoesOn) {
  for (int error : {EINVAL, ENOSYS, ESPIPE}) {
    asked.clear();
    refuseWith = error;
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    const std::string content = Content(size_t(3 * rt::BlockWriter::kWriteBackSize));
    rt::BlockWriter writer(fd_);
    EXPECT_FALSE(WriteInPieces(writer, content));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(sandbox_.Read("out"), content);
  }
}

}  // namespace
