#pragma once
#include <QString>

// The project version is embedded in every executable that links the utility
// library: an ELF section of this name holds MARKER followed by the version
// text and a terminating NUL.
#define NORVALIS_VERSION_MARKER "NORVALIS_VERSION="

namespace BuildVersion {

inline constexpr char SECTION_NAME[] = ".norvalis_version";
inline constexpr char MARKER[] = NORVALIS_VERSION_MARKER;

// The version text embedded in the ELF file at path, as the build wrote it.
// Raises Exception naming the file when it cannot be read, is not an ELF file,
// or carries no version section.
QString readFrom(const QString& path);

} // namespace BuildVersion
