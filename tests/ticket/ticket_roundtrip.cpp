// Reads a PrintTicket file at a scope and writes it back: ticket_roundtrip job|document|page[-formatted] IN OUT.
// Exit status 0 on success, 1 when the digest fails, 2 when writing fails, 3 on bad arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/ticket/ticket_test_util.h"

// Turns the mode argument into a scope and a formatting switch, reads the whole input into memory
// and passes it through one test Job, which digests it and writes it to a string. The output file
// is opened only after both steps succeed, so a failed digest or write leaves an existing file as
// it was.
int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s job|document|page[-formatted] in.xml out.xml\n"
                "reads a print ticket at the scope and writes it back; exit 1: not accepted, 2: not written\n",
                argv[0]);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s job|document|page[-formatted] in.xml out.xml\n", argv[0]);
    return 3;
  }
  std::string mode = argv[1];
  // The length test is strict, so "page-formatted" (14 characters) is cut to "page", while a bare
  // "-formatted" (10) keeps its text, matches no scope and returns 3.
  const bool formatted = mode.size() > 10 && mode.compare(mode.size() - 10, 10, "-formatted") == 0;
  if (formatted) mode.resize(mode.size() - 10);
  uint32_t scope;
  if (mode == "job")
    scope = ptTicket::scopeJob;
  else if (mode == "document")
    scope = ptTicket::scopeDocument;
  else if (mode == "page")
    scope = ptTicket::scopePage;
  else
    return 3;
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) return 3;
  const std::string markup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  tickettest::Job job;
  job.setFormattedXml(formatted);
  ptTicket* t = job.ticket(markup, scope);
  if (!t->digest()) {
    std::fprintf(stderr, "digest failed\n%s", job.messages().c_str());
    return 1;
  }
  const std::string out = tickettest::written(*t);
  if (out == "<write failed>") return 2;
  std::ofstream o(argv[3], std::ios::binary);
  o << out;
  return o.good() ? 0 : 2;
}
