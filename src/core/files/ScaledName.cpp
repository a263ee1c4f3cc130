/*
 * Builds the scaled name by finding where the last path component starts and splitting at a dot
 * only when it lies past that component's first character.
 */
#include "files/ScaledName.h"

std::string ScaledFileName(const std::string& file, int scale) {
  if (scale == 1) return file;
  const std::size_t slash = file.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = file.find_last_of('.');
  const std::string suffix = "@" + std::to_string(scale) + "x";
  if (dot == std::string::npos || dot <= nameStart) return file + suffix;
  return file.substr(0, dot) + suffix + file.substr(dot);
}
