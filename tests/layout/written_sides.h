// A chain's sides written by the dump consumer and read back with unzip and xmllint: for each written page,
// the option (and an option's property) of a feature in the ticket the page relates to.
#pragma once

#include <string>
#include <vector>

#include "tests/filter/dump_consumer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace layouttest {

class WrittenSides {
 public:
  // Feeds the document through `stage` `passes` times (the document reset between passes, as a collated
  // replay does) into a dump, and unpacks it. `labels` gets each written side's label in order.
  bool write(chain::Doc& d, xpsLayout* stage, int passes = 1) {
    {
      chain::DumpConsumer consumer(m_dir.file("dump.xps"), &d.p.config);
      if (!consumer.beginDocument()) {
        delete stage;
        return false;
      }
      stage->append(new chain::MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
      xpsPackage::PageLoad load(stage, &consumer);
      bool good = true;
      for (int i = 0; i < passes && good; ++i) {
        good = d.feed(load) && load.flush();
        d.doc->reset();
      }
      if (!good || !consumer.close()) return false;
      for (const std::string& s : consumer.sides) labels.push_back(s.substr(0, s.find(':')));
    }
    int status = -1;
    tsupport::run("cd " + tsupport::quote(m_dir.path()) + " && unzip -q -o dump.xps 2>&1", &status);
    return status == 0;
  }

  // The option name of `feature` ("psk:PageMediaType") in written page `page`'s ticket; "" when the ticket
  // lacks the feature, "no ticket" when the page relates to none.
  std::string option(int page, const std::string& feature) const {
    return query(page, "string(//*[local-name()='Feature'][@name='" + feature + "']/*[local-name()='Option']/@name)");
  }
  // The value of `property` of `feature`'s option.
  std::string property(int page, const std::string& feature, const std::string& property) const {
    return query(page, "string(//*[local-name()='Feature'][@name='" + feature +
                           "']/*[local-name()='Option']/*[local-name()='ScoredProperty' or local-name()='Property']"
                           "[@name='" + property + "']/*[local-name()='Value'])");
  }

  std::vector<std::string> labels;

 private:
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string query(int page, const std::string& xpath) const {
    const std::string rels = m_dir.path() + "/Documents/1/Pages/_rels/" + std::to_string(page) + ".fpage.rels";
    const std::string target = trimmed(tsupport::run(
        "xmllint --xpath \"string(//*[local-name()='Relationship'][contains(@Type,'printticket')]/@Target)\" " +
        tsupport::quote(rels) + " 2>/dev/null"));
    if (target.empty()) return "no ticket";
    const std::string path = target[0] == '/' ? m_dir.path() + target : m_dir.path() + "/Documents/1/Pages/" + target;
    return trimmed(tsupport::run("xmllint --xpath \"" + xpath + "\" " + tsupport::quote(path) + " 2>/dev/null"));
  }

  tsupport::TempDir m_dir;
};

}  // namespace layouttest
