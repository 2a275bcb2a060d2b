#include "varsmith/settings_output.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "document/writer.h"
#include "varsmith/worker_threads.h"

namespace varsmith {

namespace {

// A part of fewer root entries than this is not worth a thread: some
// milliseconds of writing against a tenth of one to start it.
constexpr std::size_t kEntriesPerPart = 4096;
constexpr std::size_t kMostParts = 4;

struct PartText {
  std::optional<document::Result<document::WrittenText>> text;
  bool outOfMemory = false;
};

void writePart(const document::DocumentParts& parts, std::size_t part, PartText& out) noexcept {
  try {
    out.text.emplace(parts.write(part));
  } catch (const std::bad_alloc&) {
    out.outOfMemory = true;
  } catch (const std::length_error&) {
    out.outOfMemory = true;
  }
}

}  // namespace

document::Result<document::WrittenText> writeSettingsText(const document::SettingsMapping& settings) {
  const std::size_t entries = settings.isNull() ? 0 : settings.entries().size();
  const std::size_t wanted = std::min({kMostParts, processorsAtHand(), entries / kEntriesPerPart});
  if (wanted < 2) return document::writeDocumentText(settings);

  const document::DocumentParts parts(settings.entries(), wanted);
  std::vector<PartText> texts(parts.size());
  std::vector<std::thread> workers;
  workers.reserve(parts.size() - 1);
  {
    const SignalsBlocked blocked;
    for (std::size_t part = 1; part < parts.size(); ++part) {
      // A thread that cannot be had leaves its part, and the ones after it,
      // to this thread.
      try {
        workers.emplace_back(writePart, std::cref(parts), part, std::ref(texts[part]));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  writePart(parts, 0, texts[0]);
  for (std::size_t part = workers.size() + 1; part < parts.size(); ++part) writePart(parts, part, texts[part]);
  for (std::thread& worker : workers) worker.join();

  document::WrittenText text;
  for (PartText& part : texts) {
    if (part.outOfMemory) throw std::bad_alloc();
    if (!*part.text) return part.text->problem();
    text.append(std::move(part.text->value()));
  }
  return text;
}

}  // namespace varsmith
