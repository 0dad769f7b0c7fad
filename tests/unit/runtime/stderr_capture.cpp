// Redirects descriptor 2 into a pipe that a reader thread drains.
#include "stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

StderrCapture::StderrCapture() {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  fflush(stderr);
  savedStderr_ = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  readEnd_ = fds[0];
  reader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(readEnd_, chunk, sizeof chunk);
      if (n <= 0) {
        return;
      }
      collected_.append(chunk, static_cast<size_t>(n));
    }
  });
}

StderrCapture::~StderrCapture() {
  Finish();
}

std::string StderrCapture::Finish() {
  if (!finished_) {
    finished_ = true;
    fflush(stderr);
    dup2(savedStderr_, STDERR_FILENO);  // closes the last write end: the reader sees EOF
    close(savedStderr_);
    reader_.join();
    close(readEnd_);
  }
  return collected_;
}
