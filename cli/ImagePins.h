#pragma once

// Which image each board gets and which SHA-256 it must have. The image given by --image (or the
// default one for the board's product) may be pinned by --expect-sha256; an image manifest
// (--images) names each product's image and pins it. A board's image is read whole into memory and
// its digest taken just before the board's job begins, and the job sends those bytes: a pinned
// image whose digest differs is refused with nothing sent to the board, and one rewritten on disk
// afterwards changes nothing of what the board gets.
// The images named on the command line or in the manifest are also read once before any board
// is looked for, so that a wrong set-up is refused before any board is touched.
//
// The manifest is a JSON object:
//   {"images": {"0001": {"path": "veltro-1.14.bin", "sha256": "<64 hex digits>",
//                        "note": "release 1.14"}, ...}}
// keyed by product ID in four hex digits, as lsusb shows it; "note" may be left out; no member is
// given twice. Each path is relative to the manifest's folder and stays inside it (no absolute
// path, no "..", no symbolic link that leads out of it).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "device/AcceptedDevices.h"
#include "update/FirmwareImage.h"
#include "update/UpdateResult.h"

namespace hidfw::cli {

// `text` as 64 lowercase hex digits; nullopt unless it is 64 hex digits (in either case).
std::optional<std::string> sha256Text(std::string_view text);

// The SHA-256 of `bytes` in 64 lowercase hex digits; nullopt when the system could not take it.
std::optional<std::string> sha256Of(const std::uint8_t* bytes, std::size_t size);

struct ImageDigest {
  std::string sha256;  // 64 lowercase hex digits
  std::size_t records = 0;
  std::uintmax_t size = 0;
};

// The image at `path` read whole, as it is now: its digest, and its bytes, for the job that sends
// them; or (digest empty) its problem in `facts`. A hash the system could not take leaves both the
// digest empty and the facts fit.
struct ImageRead {
  ImageFacts facts;
  std::optional<ImageDigest> digest;
  ImageFile file;
};
ImageRead readImage(const std::filesystem::path& path);

struct ManifestImage {
  std::filesystem::path path;  // the manifest's folder joined with the entry's path
  std::string sha256;
  std::string note;
};

struct ImageManifest {
  std::filesystem::path file;
  std::map<std::uint16_t, ManifestImage> byProduct;
};

// The manifest at `file`, every entry understood (not yet its images read); nullopt, with why in
// `error`, when it cannot be read, is not JSON, gives a member twice, or an entry is missing,
// malformed, leads out of the manifest's folder or names a product this build does not take.
std::optional<ImageManifest> readManifest(const std::filesystem::path& file,
                                          const AcceptedDevices& accepted, std::string& error);

// What one board is to get.
struct BoardImage {
  ImageChoice choice;                // for its job
  std::filesystem::path path;        // the image chosen for the board as it is now
  std::optional<ImageDigest> digest;  // of that image, read just now
  ImageFile file;                    // the bytes read, for the job (UpdateJob::useCheckedImage)
  std::string note;                  // the manifest's note, if any
  bool pinned = false;
  // When the board is refused before anything is sent: the job's result it stands for (the image
  // invalid, the board untouched) and what to do.
  std::optional<UpdateResult> refusal;
  std::string next;
};

class ImagePins {
 public:
  ImagePins() = default;
  // `images` are the run's folders and --image.
  ImagePins(ImageChoice images, const UpdateOptions& options);

  // Reads the manifest, if one was given, and checks every image named (the --image pinned by
  // --expect-sha256, every image of the manifest). The sentence that says why the set-up is
  // refused, with what to do in `next`, or empty.
  std::string check(const AcceptedDevices& accepted, std::string& next);

  // The image for a board of `productId`, read and checked now.
  BoardImage forBoard(std::uint16_t productId, const AcceptedDevices& accepted) const;

  bool manifest() const { return m_manifest.has_value(); }

  // Every file the run may read an image or the manifest from: --image, the manifest and the
  // images it names (once check() has read it), else each product's default image.
  std::vector<std::filesystem::path> named(const AcceptedDevices& accepted) const;

 private:
  ImageChoice m_images;
  std::optional<std::string> m_expected;
  std::optional<std::string> m_manifestPath;
  std::optional<ImageManifest> m_manifest;
};

// "50 records, SHA-256 3f9a…" for the lines said before the first record.
std::string digestText(const ImageDigest& digest);

}  // namespace hidfw::cli
