#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// Failures are exceptions that carry the message the user sees, worded as the program shows it.
class EBrenvaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A settings file that cannot be written: "Unable to write to <full path>".
class EIniFileError : public EBrenvaleError {
 public:
  using EBrenvaleError::EBrenvaleError;
};

// A file that cannot be opened, created or written: "Cannot open file ..." / "Cannot create file ...".
class EFileError : public EBrenvaleError {
 public:
  using EBrenvaleError::EBrenvaleError;
};

// A picture that cannot be decoded: an unknown kind, a damaged file, or one beyond the size limits.
class EImageError : public EBrenvaleError {
 public:
  using EBrenvaleError::EBrenvaleError;
};

// A picture beyond the size limits, named by the size its file claims.
class EPictureTooLarge : public EImageError {
 public:
  using EImageError::EImageError;
};

// The picture's first bytes match no known kind: "Unknown image file format.".
class EUnknownImageFormat : public EImageError {
 public:
  EUnknownImageFormat() : EImageError("Unknown image file format.") {}
};

// A load that its caller cancelled (the window's Escape or close while a picture loads). Not a failure: nothing
// is shown for it, so it is no EBrenvaleError.
class ELoadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The load was cancelled."; }
};
