/*
 * Settles which image file each board gets and refuses it when its SHA-256 is not the pinned one.
 * check() has to run before forBoard() when a manifest is given, because it alone parses the
 * manifest into m_manifest, which forBoard() and named() then look up. Both check() and forBoard()
 * pass images through readImage() and mismatch(), but check() drops what it read, while forBoard()
 * reads the file again and hands on the bytes it hashed. Faults travel as sentences, where an
 * empty string means that nothing is wrong.
 */
#include "cli/ImagePins.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "os/SettingsFile.h"
#include "os/SettingsJson.h"
#include "cli/BoardChoice.h"
#include "os/HistorySystem.h"
#include "cli/Text.h"
#include "device/DeviceStrings.h"
#include "update/Messages.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// The ranges are spelled out so that the answer does not depend on the locale and a negative char
// is simply not a digit.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string shown(const std::filesystem::path& path) { return printable(path.string()); }

std::string productText(std::uint16_t productId) { return "product " + hex4(productId); }

// The product ID a manifest's key names: four hex digits.
std::optional<std::uint16_t> productKey(const std::string& key) {
  // Both tests come before stoul, which by itself would take a leading space, a sign or "0x" and
  // would throw on other text. Four digits reach at most FFFF, so the cast loses nothing: "0001"
  // gives 1, while "0x1f" is refused for its x.
  if (key.size() != 4 || !std::all_of(key.begin(), key.end(), isHex)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(key, nullptr, 16));
}

// Why an entry's path cannot be taken, or empty: it must stay inside the manifest's folder.
std::string pathFault(const std::filesystem::path& path) {
  if (path.empty()) return "its \"path\" is empty";
  // Both are asked because on Windows "C:x" has a root name without a root directory and "\x" the
  // reverse. Joining a rooted path to the folder can drop the folder altogether.
  if (path.has_root_name() || path.has_root_directory())
    return "its \"path\" is absolute; it is read relative to the manifest's folder";
  // Whole components are compared, so a file named "a..b" passes, while "a/../b" is refused
  // although it would end up inside the folder.
  for (const std::filesystem::path& part : path)
    if (part == "..") return "its \"path\" leaves the manifest's folder (\"..\")";
  return {};
}

// Why the image at `folder` / `path` (a path that names no "..") is not inside `folder`, as a
// symbolic link on the way can make it, or empty.
std::string linkFault(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::error_code ec;
  // A manifest named without a folder has an empty parent path, which canonical() cannot resolve,
  // so "." stands in for it.
  const std::filesystem::path home = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
  if (ec) return "the manifest's folder cannot be followed (" + ec.message() + ")";
  // The weak form accepts a path whose last parts do not exist, so a missing image is not reported
  // as a link fault here but as an image problem once readImage() tries it.
  const std::filesystem::path image = std::filesystem::weakly_canonical(home / path, ec);
  if (ec) return "its \"path\" cannot be followed (" + ec.message() + ")";
  // The image is inside when every component of the folder is matched at the start of its path.
  // Comparing components rather than characters keeps /a/b from counting as the parent of
  // /a/bc/x.bin: the mismatch falls on "b" against "bc", before the folder's end.
  if (std::mismatch(home.begin(), home.end(), image.begin(), image.end()).first == home.end())
    return {};
  return "its \"path\" leaves the manifest's folder through a symbolic link, to " + shown(image);
}

// After " The image manifest FILE": what it gives twice (`twice` as SettingsJson has it), or empty.
std::string givenTwice(const std::vector<std::string>& twice) {
  // The names run from the outermost member inwards: {"images"} is the top-level member itself,
  // {"images", "0001"} an entry, and {"images", "0001", "path"} a field, which reads ': the entry
  // "0001" gives "path" twice.'
  if (twice.empty()) return {};
  if (twice.size() == 1) return " gives \"" + printable(twice.front()) + "\" twice.";
  const std::string entry = ": the entry \"" + printable(twice[1]) + "\"";
  if (twice.size() == 2) return entry + " is given twice.";
  return entry + " gives \"" + printable(twice.back()) + "\" twice.";
}

// The entry for one product, or why it cannot be taken.
std::string readEntry(const nlohmann::json& entry, const std::filesystem::path& folder,
                      ManifestImage& image) {
  // The checks build on each other: the fields can be looked up only in an object, and
  // get<std::string>() throws on a value that is not a string. `image` is filled in only after the
  // last check, so a refused entry leaves it as it was.
  if (!entry.is_object()) return "it is not an object";
  // Unknown fields are refused rather than ignored, so that a misspelt "notes" is reported instead
  // of silently losing the note.
  for (const auto& [key, value] : entry.items())
    if (key != "path" && key != "sha256" && key != "note")
      return "it has an unknown field \"" + printable(key) + "\" (the fields are path, sha256 and "
             "note)";
  for (const char* field : {"path", "sha256"})
    if (!entry.contains(field)) return std::string("its \"") + field + "\" is missing";
  for (const char* field : {"path", "sha256", "note"})
    if (entry.contains(field) && !entry.at(field).is_string())
      return std::string("its \"") + field + "\" is not a string";
  const std::filesystem::path path = pathFromUtf8(entry.at("path").get<std::string>());
  if (std::string fault = pathFault(path); !fault.empty()) return fault;
  // pathFault() has to pass first, since linkFault() expects a path without "..".
  if (std::string fault = linkFault(folder, path); !fault.empty()) return fault;
  const std::optional<std::string> sha256 = sha256Text(entry.at("sha256").get<std::string>());
  if (!sha256) return "its \"sha256\" is not 64 hex digits";
  image.path = folder / path;
  // This is the lowercase form from sha256Text(), which mismatch() needs because it compares the
  // text exactly.
  image.sha256 = *sha256;
  image.note = entry.value("note", std::string{});
  return {};
}

// Untouched holds because forBoard() builds this result before the board's job has sent anything.
UpdateResult refusedImage(const ImageFacts& facts, std::string message) {
  UpdateResult result;
  result.status = UpdateStatus::ImageInvalid;
  result.board = BoardCondition::Untouched;
  result.image = facts.path;
  result.imageFacts = facts;
  result.message = std::move(message);
  return result;
}

// Why the image read does not match `expected`, or empty. `whose` says who pinned it.
std::string mismatch(const ImageRead& read, const std::string& expected, const std::string& whose) {
  // The image's own problem is asked first: an image that was not read has no digest either, and
  // would otherwise be reported as a failed hash.
  if (!read.facts.ok()) return imageProblemText(read.facts);
  if (!read.digest)
    return "The SHA-256 of the image " + shown(read.facts.path) + " could not be taken.";
  if (read.digest->sha256 == expected) return {};
  return "The image " + shown(read.facts.path) + " has the SHA-256 " + read.digest->sha256 +
         ", not the " + expected + " " + whose + ".";
}

}  // namespace

std::optional<std::string> sha256Text(std::string_view text) {
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), isHex)) return std::nullopt;
  std::string lower(text);
  // Only A to F are shifted, digits stay as they are: 'C' becomes 'C' - 'A' + 'a', which is 'c'.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

std::optional<std::string> sha256Of(const std::uint8_t* bytes, std::size_t size) {
  Sha256 sha;
  sha.update(bytes, size);
  const std::optional<Sha256::Digest> digest = sha.finish();
  if (!digest) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, the high half first: 0x3f has 3 above and 15 below, so it adds
  // "3f".
  for (const std::uint8_t b : *digest) text += {hex[b >> 4], hex[b & 15]};
  return text;
}

ImageRead readImage(const std::filesystem::path& path) {
  ImageRead read;
  read.file = ImageFile::open(path);
  read.facts = read.file.facts();
  if (!read.file.ok()) return read;
  // The digest is taken from the bytes held in read.file and not from a second read of the disk,
  // so it describes exactly what the caller can send.
  const std::vector<std::uint8_t>& bytes = read.file.bytes();
  if (std::optional<std::string> sha256 = sha256Of(bytes.data(), bytes.size()))
    read.digest = ImageDigest{std::move(*sha256), read.facts.records, read.facts.size};
  return read;
}

// The first fault found ends the reading, and `error` is then a whole sentence that names the
// manifest.
std::optional<ImageManifest> readManifest(const std::filesystem::path& file,
                                          const AcceptedDevices& accepted, std::string& error) {
  const std::string named = "The image manifest " + shown(file);
  std::string why;
  const std::optional<std::string> read = readSettingsFile(file, why);
  if (!read) {
    error = named + " " + (why == "is a folder" ? "is a folder, not a file" : why) + ".";
    return std::nullopt;
  }
  std::string notJson;
  const std::optional<SettingsJson> parsed = parseSettingsJson(*read, notJson);
  if (!parsed) {
    error = named + " is not JSON: " + printable(notJson) + ".";
    return std::nullopt;
  }
  const nlohmann::json& json = parsed->document;
  // The shape is settled before items() is walked below, so the loops can rely on having objects.
  if (!json.is_object() || !json.contains("images") || !json.at("images").is_object()) {
    error = named + " has no \"images\" object (product ID to image).";
    return std::nullopt;
  }
  for (const auto& [key, value] : json.items())
    if (key != "images") {
      error = named + " has an unknown field \"" + printable(key) + "\".";
      return std::nullopt;
    }
  // The parsed document holds one value per name, so a repeated member no longer shows in it; the
  // parser's separate list is the only place to see it.
  if (std::string twice = givenTwice(parsed->twice); !twice.empty()) {
    error = named + twice;
    return std::nullopt;
  }
  ImageManifest manifest{file, {}};
  for (const auto& [key, entry] : json.at("images").items()) {
    const std::optional<std::uint16_t> product = productKey(key);
    const std::string of = named + ": the entry \"" + printable(key) + "\"";
    if (!product) {
      error = of + " is not a product ID of four hex digits (as in \"0001\").";
      return std::nullopt;
    }
    const auto& taken = accepted.AcceptedProductIds;
    if (std::find(taken.begin(), taken.end(), *product) == taken.end()) {
      error = of + " names a product this build does not take (" + acceptedText(accepted) + ").";
      return std::nullopt;
    }
    // The index creates the map's entry before readEntry() has accepted it. That does no harm,
    // because a fault returns nullopt and the whole manifest is dropped with it.
    if (std::string fault = readEntry(entry, file.parent_path(), manifest.byProduct[*product]);
        !fault.empty()) {
      error = of + " cannot be used: " + fault + ".";
      return std::nullopt;
    }
  }
  // An empty "images" object passes every test above, since the loop has nothing to refuse.
  if (manifest.byProduct.empty()) {
    error = named + " names no image.";
    return std::nullopt;
  }
  return manifest;
}

// Nothing is read from disk here; m_manifest stays empty until check() fills it.
ImagePins::ImagePins(ImageChoice images, const UpdateOptions& options)
    : m_images(std::move(images)), m_expected(options.expectSha256), m_manifestPath(options.images) {}

std::vector<std::filesystem::path> ImagePins::named(const AcceptedDevices& accepted) const {
  std::vector<std::filesystem::path> files;
  if (m_images.fixedImage) files.push_back(*m_images.fixedImage);
  if (m_manifestPath) files.push_back(pathFromUtf8(*m_manifestPath));
  // Before check() has run, only the manifest itself is listed, not its images.
  if (m_manifest)
    for (const auto& [product, image] : m_manifest->byProduct) files.push_back(image.path);
  // Products that share a default image put the same path in the list more than once.
  if (!m_images.fixedImage && !m_manifestPath)
    for (const std::uint16_t product : accepted.AcceptedProductIds)
      files.push_back(m_images.pathFor(product, accepted));
  return files;
}

// `next` is written only along with a refusal; when the answer is empty it keeps what the caller
// had in it.
std::string ImagePins::check(const AcceptedDevices& accepted, std::string& next) {
  if (m_manifestPath) {
    std::string error;
    m_manifest = readManifest(pathFromUtf8(*m_manifestPath), accepted, error);
    if (!m_manifest) {
      next = "Mend the manifest given with --images.";
      return error;
    }
    for (const auto& [product, image] : m_manifest->byProduct) {
      const ImageRead read = readImage(image.path);
      const std::string fault =
          mismatch(read, image.sha256, "that the manifest gives for " + productText(product));
      if (fault.empty()) continue;
      // Facts that are fit mean that the file was read and its digest is wrong or could not be
      // taken; otherwise the file itself is the problem, and the advice differs accordingly.
      next = read.facts.ok() ? "Check the image, and the manifest given with --images "
                               "('sha256sum FILE' prints an image's SHA-256)."
                             : "Check the images that the manifest given with --images names.";
      return fault + " Nothing was sent to any board.";
    }
  }
  if (m_expected && m_images.fixedImage) {
    const ImageRead read = readImage(*m_images.fixedImage);
    const std::string fault = mismatch(read, *m_expected, "given with --expect-sha256");
    if (!fault.empty()) {
      next = read.facts.ok() ? "Check that the file given with --image is the one meant for "
                               "these boards ('sha256sum FILE' prints its SHA-256)."
                             : "Check the file given with --image.";
      return fault + " Nothing was sent to any board.";
    }
  }
  if (m_expected && !m_images.fixedImage && !m_manifestPath) {
    // Each board gets its product's default image: when none of those is the one pinned, every
    // board would be refused, so the run is, before any board is looked for.
    std::vector<std::filesystem::path> defaults;
    for (const std::uint16_t product : accepted.AcceptedProductIds) {
      std::filesystem::path path = m_images.pathFor(product, accepted);
      // Products may share a default image; each file is then read, and its fault told, only once.
      if (std::find(defaults.begin(), defaults.end(), path) == defaults.end())
        defaults.push_back(std::move(path));
    }
    std::string faults;
    for (const std::filesystem::path& path : defaults) {
      const ImageRead read = readImage(path);
      const std::string fault = mismatch(read, *m_expected, "given with --expect-sha256");
      // One match is enough to go on. With defaults A and B and the pin on B, the fault of A is
      // dropped here, and forBoard() later refuses just the boards that would get A.
      if (fault.empty()) return {};
      faults += (faults.empty() ? "" : " ") + fault;
    }
    next = "Give the image meant for these boards with --image, or check the SHA-256 given with "
           "--expect-sha256 ('sha256sum FILE' prints an image's SHA-256).";
    return faults + " No board would get the image pinned; nothing was sent to any board.";
  }
  return {};
}

BoardImage ImagePins::forBoard(std::uint16_t productId, const AcceptedDevices& accepted) const {
  BoardImage board;
  board.choice = m_images;
  if (m_manifest) {
    const auto entry = m_manifest->byProduct.find(productId);
    // A product that the build accepts may still be absent from the manifest. The board is then
    // refused without reading an image, so its path, digest and file stay empty.
    if (entry == m_manifest->byProduct.end()) {
      ImageFacts none;
      none.problem = ImageProblem::Missing;
      board.refusal = refusedImage(none, "The image manifest " + shown(m_manifest->file) +
                                             " names no image for " + productText(productId) +
                                             "; nothing was sent to this board.");
      board.next = "Add an image for " + productText(productId) +
                   " to the manifest, or take the board off the station.";
      return board;
    }
    board.choice.fixedImage = entry->second.path;
    board.note = entry->second.note;
  }
  // at() cannot throw, since an absent product has returned above. With a manifest its SHA-256 is
  // the one that counts, and --expect-sha256 is not looked at for the board.
  const std::optional<std::string> expected =
      m_manifest ? std::optional(m_manifest->byProduct.at(productId).sha256) : m_expected;
  board.pinned = expected.has_value();
  // A pinned image is the one sent, whatever the board's product in its loader.
  board.path = board.choice.pathFor(productId, accepted);
  if (board.pinned) board.choice.fixedImage = board.path;
  ImageRead read = readImage(board.path);
  board.digest = read.digest;
  // Only the file is moved out of `read`; its facts and digest stay whole, and mismatch() and
  // refusedImage() still use them below.
  board.file = std::move(read.file);
  // Without a pin nothing is refused here, not even an image that could not be read, which shows
  // only as an empty digest.
  if (!expected) return board;
  const std::string fault = mismatch(
      read, *expected, m_manifest ? "that the manifest gives for " + productText(productId)
                                  : std::string("given with --expect-sha256"));
  if (fault.empty()) return board;
  // The refused board still carries its file and digest, so a caller has to look at `refusal`
  // before starting a job.
  board.refusal = refusedImage(read.facts, fault + " Nothing was sent to this board.");
  board.next = m_manifest ? "Check the image, and the manifest given with --images."
                          : "Check that the image is the one meant for this board.";
  return board;
}

std::string digestText(const ImageDigest& digest) {
  return recordsText(digest.records) + ", SHA-256 " + digest.sha256;
}

}  // namespace hidfw::cli
