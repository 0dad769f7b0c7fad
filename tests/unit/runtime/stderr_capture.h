// Collects everything written to file descriptor 2 between construction and Finish().
#pragma once

#include <string>
#include <thread>

// Owner's thread only; the writers may be any threads.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores descriptor 2 and returns the bytes written to it meanwhile.
  std::string Finish();

 private:
  int savedStderr_ = -1;
  int readEnd_ = -1;
  bool finished_ = false;
  std::string collected_;  // written by reader_ until it is joined
  std::thread reader_;
};
