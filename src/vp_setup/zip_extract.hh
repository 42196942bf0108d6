#pragma once
// The zip extractor behind engine updates: libzip reads the container; every entry lands
// inside the target folder whatever its stored name says.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "src/vp_setup/logger.hh"

namespace vp_setup {

inline constexpr const char* kZipLogTarget = "vp_setup::zip";

// What one extraction may write in all, whatever the archive declares: several times an
// engine release, far below what a small hostile archive could otherwise fill a disk with.
inline constexpr std::uint64_t kDefaultMaxExtractOutputBytes = std::uint64_t{4} << 30;

struct ExtractOptions {
  // With two entries or more, when every cleaned path begins with the first component of the
  // first one (an empty first path counts as beginning every path), each path loses its first
  // component.
  bool strip_top_folder = true;
  // Receives progress records at debug and trace level; none when empty.
  Logger log;
  // Bytes that all entries together may decode to; an entry that would pass it fails the
  // extraction before it is decoded.
  std::uint64_t max_output_bytes = kDefaultMaxExtractOutputBytes;
};

// Extracts `archive` into `target`, entries in central-directory order. The target folder
// is created (one level) when missing. Stored, Deflate, Deflate64, bzip2, LZMA, XZ and
// Zstandard entries are read; encrypted ones are not. The first failure stops the
// extraction; what was put in place before it stays. Every file is put in place only once
// its whole content has been decoded and its CRC-32 matched. Names are libzip's reading (see
// ZipReader::name). A name ending in "/" is a folder, and one ending in "\" when its entry
// holds no data. Each folder is opened once for a run of entries inside it, and what is kept
// in memory besides the archive is a few bytes an entry and the current entry's path. No entry becomes a link, and
// nothing is written through a link below the target except a folder link that was there before the extraction began;
// modes from the archive pass the umask, never make anything writable by everyone or set-id, and reach only folders
// this extraction made. Decoder memory has a fixed bound, and an archive whose decoded entries share bytes is refused.
host::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                               const ExtractOptions& options = {});

// The plain components of a stored entry name: cut at the first NUL, "/" and "\" both
// separate, a drive prefix, leading separators and the components ".", ".." and "" are dropped.
std::vector<std::string> clean_entry_path(std::string_view stored_name);

}  // namespace vp_setup
