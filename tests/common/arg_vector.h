// Helpers for tests of command-line handling: an argument vector the code
// under test may permute, and an environment variable set for one scope.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace testutil {

// Owns its strings (values parsed from it may point into them) and has the
// null entry at argc that argument scanners require.
class ArgVector {
 public:
  ArgVector(std::initializer_list<const char*> args) : strings_(args.begin(), args.end()) {
    for (std::string& s : strings_) pointers_.push_back(&s[0]);
    pointers_.push_back(nullptr);
  }
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }
  const char* at(int i) const { return pointers_[i]; }
  // The entries in their present order.
  std::vector<std::string> order() const {
    return std::vector<std::string>(pointers_.begin(), pointers_.end() - 1);
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Sets (or with null, removes) a variable and restores it at scope end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace testutil
