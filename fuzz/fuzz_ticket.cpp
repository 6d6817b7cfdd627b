// Print tickets from arbitrary markup. The first byte chooses the scope level and formatted output; the
// rest is the ticket. A ticket that digests is copied and written; the copy must write the same markup,
// and the written markup must digest again and write itself unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/ticket/ticket_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t scope = data[0] & 3;
  const bool formatted = (data[0] & 4) != 0;
  const std::string markup(reinterpret_cast<const char*>(data + 1), size - 1);

  tickettest::Job job;
  job.setFormattedXml(formatted);
  ptTicket* t = job.ticket(markup, scope);
  const bool ok = t->digest();
  if (t->digest() != ok) __builtin_trap();  // a second digest answers as the first
  if (!ok) return 0;

  const std::string first = tickettest::written(*t);
  ptTicket* copy = nullptr;
  try {
    copy = static_cast<ptTicket*>(t->clone());
  } catch (...) {
    return 0;  // a feature may refuse to be copied; nothing was leaked
  }
  if (tickettest::written(*copy) != first) __builtin_trap();

  // A QName whose prefix is unbound is kept as its whole text, colon included, and written back the same
  // way; such markup reads differently the second time, so the re-read is checked only without them.
  if (job.messages().find("Failed to locate namespace") != std::string::npos) return 0;
  ptTicket* again = job.ticket(first, ptTicket::scopeJob);
  if (!again->digest()) __builtin_trap();
  if (tickettest::written(*again) != first) __builtin_trap();
  return 0;
}
