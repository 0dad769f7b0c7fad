// A private directory under /tmp for one test's sockets, reports and files.
#pragma once

#include <string>

namespace qn::e2e {

// Created by the constructor as /tmp/<prefix>-XXXXXX, open to every user for reading and
// searching (programs run as another user reach the sockets inside); removed with everything in
// it by the destructor. Throws std::runtime_error when it cannot be created.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "qn-e2e");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // A path inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qn::e2e
