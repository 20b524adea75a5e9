#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

// The writer at the other end of a FIFO, as a program that pipes its output into ours:
// once a reader has opened the FIFO, it writes the bytes and closes its end (or, with
// `holdOpen`, keeps it open without writing more until it goes). It never blocks: no
// reader by the time it goes, and it ends without having written.
namespace vesperline::testing {

class FifoWriter {
 public:
  FifoWriter(std::filesystem::path fifo, std::string bytes, bool holdOpen = false)
      : thread_([this, fifo = std::move(fifo), bytes = std::move(bytes), holdOpen] {
          // A reader that goes before the last byte makes a write fail, not end the test.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          int fd = -1;
          while (!stop_ && fd < 0) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO while no reader
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (fd < 0) return;
          ::fcntl(fd, F_SETFL, 0);  // from here on the writes wait for the reader
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          while (holdOpen && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ::close(fd);
        }) {}
  ~FifoWriter() {
    stop_ = true;
    thread_.join();
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vesperline::testing
