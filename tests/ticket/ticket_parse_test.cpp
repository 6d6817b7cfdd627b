// Reading PrintTicket markup into the tree: grammar, refusals, values, resolution, scope filter, copies and
// deep trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ticket/ticket_test_util.h"

namespace {

using tickettest::Job;
using tickettest::markup;
using tickettest::narrow;

// "kind:prefix-index:local" for each top-level node.
std::vector<std::string> topLevel(const ptTicket& t) {
  // Only the root's direct children are listed, in document order. "1:5:JobA" is a Feature (kind
  // 1) whose namespace has index 5, the keywords one; a name without a namespace shows "-" in
  // place of the index.
  std::vector<std::string> out;
  for (ptNode* n = t.root.firstNode(); n; n = n->nextNode()) {
    const xmlName_t& name = n->getName();
    out.push_back(std::to_string(n->kind) + ":" + (name.ns ? std::to_string(name.ns->index()) : "-") + ":" +
                  narrow(name.name));
  }
  return out;
}

// A null message means that only the failed digest is checked, not what was reported.
struct Refusal {
  const char* what;
  std::string document;
  const char* message;  // a report the refusal must leave, or null
};

// Each document breaks one rule of the grammar, of names, of value types or of parameter
// resolution, and digest() must answer false for it. A new case should hold just one fault,
// otherwise it can pass for the wrong reason.
TEST(TicketParse, StructureRefusals) {
  // Two limits are easy to miss here. The integer 2147483647 is refused although it is well formed
  // and fits 32 signed bits. A ParameterRef needs a ParameterInit of its name: a nested Property
  // called JobP does not satisfy it.
  const Refusal cases[] = {
      {"feature inside option",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option name=\"psk:X\"><psf:Feature name=\"psk:JobB\"/>"
              "</psf:Option></psf:Feature>"),
       nullptr},
      {"feature without name", markup("<psf:Feature><psf:Option name=\"psk:X\"/></psf:Feature>"), nullptr},
      {"property without name", markup("<psf:Property><psf:Value>1</psf:Value></psf:Property>"), nullptr},
      {"parameter init without name", markup("<psf:ParameterInit><psf:Value>1</psf:Value></psf:ParameterInit>"),
       nullptr},
      {"scored property without name",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty/></psf:Option></psf:Feature>"), nullptr},
      {"parameter ref without name",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty name=\"psk:S\"><psf:ParameterRef/>"
              "</psf:ScoredProperty></psf:Option></psf:Feature>"),
       nullptr},
      {"vendor element at the top", markup("<v:Extra xmlns:v=\"http://example.com/v\"/>"), nullptr},
      {"vendor element in a feature",
       markup("<psf:Feature name=\"psk:JobA\"><v:Extra xmlns:v=\"http://example.com/v\"/></psf:Feature>"), nullptr},
      {"element without namespace", markup("<Feature name=\"psk:JobA\"/>"), nullptr},
      {"value at the top", markup("<psf:Value>1</psf:Value>"), nullptr},
      {"option at the top", markup("<psf:Option name=\"psk:X\"/>"), nullptr},
      {"value in a feature", markup("<psf:Feature name=\"psk:JobA\"><psf:Value>1</psf:Value></psf:Feature>"), nullptr},
      {"value in an option",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:Value>1</psf:Value></psf:Option></psf:Feature>"),
       nullptr},
      {"scored property in a feature",
       markup("<psf:Feature name=\"psk:JobA\"><psf:ScoredProperty name=\"psk:S\"/></psf:Feature>"), nullptr},
      {"parameter init in a feature",
       markup("<psf:Feature name=\"psk:JobA\"><psf:ParameterInit name=\"psk:P\"/></psf:Feature>"), nullptr},
      {"parameter ref in a property",
       markup("<psf:Property name=\"psk:JobP\"><psf:ParameterRef name=\"psk:P\"/></psf:Property>"), nullptr},
      {"property in a parameter init",
       markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Property name=\"psk:Q\"/></psf:ParameterInit>"), nullptr},
      {"value in a value",
       markup("<psf:Property name=\"psk:JobP\"><psf:Value><psf:Value>1</psf:Value></psf:Value></psf:Property>"),
       nullptr},
      {"child of a parameter ref",
       markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Value>1</psf:Value></psf:ParameterInit>"
              "<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty name=\"psk:S\">"
              "<psf:ParameterRef name=\"psk:JobP\"><psf:Value>1</psf:Value></psf:ParameterRef>"
              "</psf:ScoredProperty></psf:Option></psf:Feature>"),
       nullptr},
      {"root other than PrintTicket",
       "<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
       " version=\"1\"/>",
       nullptr},
      {"root without version",
       "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
       nullptr},
      {"version in a namespace",
       "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
       " psf:version=\"1\"/>",
       nullptr},
      {"root in no namespace", "<PrintTicket version=\"1\"/>", nullptr},
      {"PrintTicket inside PrintTicket", markup("<psf:PrintTicket version=\"1\"/>"), nullptr},
      {"unbound prefix in a name", markup("<psf:Feature name=\"zz:JobA\"/>"),
       "Failed to locate namespace in scope matching prefix; pfx: zz"},
      {"unknown value type", markup("<psf:Property name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:boolean\">true"
                                    "</psf:Value></psf:Property>"),
       nullptr},
      {"value type in another namespace",
       markup("<psf:Property name=\"psk:JobP\"><psf:Value xsi:type=\"psk:string\">x</psf:Value></psf:Property>"),
       nullptr},
      {"value type without prefix",
       markup("<psf:Property name=\"psk:JobP\"><psf:Value xsi:type=\"string\">x</psf:Value></psf:Property>"), nullptr},
      {"value type in lower case",
       markup("<psf:Property name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:qname\">x</psf:Value></psf:Property>"),
       nullptr},
      {"value type with unbound prefix",
       markup("<psf:Property name=\"psk:JobP\"><psf:Value xsi:type=\"xs:string\">x</psf:Value></psf:Property>"),
       "Failed to locate namespace in scope matching prefix; pfx: xs"},
      {"integer with trailing letters", markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:integer\">"
                                              "12a</psf:Value></psf:ParameterInit>"),
       nullptr},
      {"integer 2147483647", markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:integer\">"
                                   "2147483647</psf:Value></psf:ParameterInit>"),
       nullptr},
      {"decimal with trailing letters", markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:decimal\">"
                                              "1.5x</psf:Value></psf:ParameterInit>"),
       nullptr},
      {"decimal overflow", markup("<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:decimal\">"
                                 "1e999</psf:Value></psf:ParameterInit>"),
       nullptr},
      {"parameter ref without parameter",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty name=\"psk:S\">"
              "<psf:ParameterRef name=\"psk:JobMissing\"/></psf:ScoredProperty></psf:Option></psf:Feature>"),
       nullptr},
      {"parameter ref to a nested name only",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty name=\"psk:S\">"
              "<psf:ParameterRef name=\"psk:JobP\"/></psf:ScoredProperty></psf:Option>"
              "<psf:Property name=\"psk:JobP\"><psf:Value>1</psf:Value></psf:Property></psf:Feature>"),
       nullptr},
      {"option named by a string",
       markup("<psf:Feature name=\"psk:JobA\"><psf:Option><psf:ScoredProperty name=\"psk:OptionName\">"
              "<psf:Value xsi:type=\"xsd:string\">ISOA4</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>"),
       nullptr},
      {"end tag only", "</psf:PrintTicket>", nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh job for each case keeps the reports of earlier documents out of messages(), so a
    // match below can only come from this document.
    Job job;
    ptTicket* t = job.ticket(c.document);
    EXPECT_FALSE(t->digest());
    // The failure has to be remembered: a caller that asks again must not get true for a half-read
    // tree.
    EXPECT_FALSE(t->digest()) << "a failed ticket stays failed";
    if (c.message) {
      EXPECT_NE(job.messages().find(c.message), std::string::npos) << job.messages();
    }
  }
}

TEST(TicketParse, AcceptedForms) {
  // These are the neighbours of the refused forms: an Option may lack a name, a name may lack a
  // namespace, Features and Properties may nest, and comments and processing instructions are
  // skipped between elements.
  const std::string documents[] = {
      markup(""),
      markup("<psf:Feature name=\"psk:JobA\"><psf:Option/></psf:Feature>"),  // nameless Option
      markup("<psf:Feature name=\"JobA\"><psf:Option name=\"X\"/></psf:Feature>"),  // names without namespace
      markup("<psf:Feature name=\"psk:JobA\"><psf:Feature name=\"psk:B\"><psf:Property name=\"psk:C\">"
             "<psf:Property name=\"psk:D\"><psf:Value>t</psf:Value></psf:Property></psf:Property></psf:Feature>"
             "<psf:Option name=\"psk:X\"><psf:Property name=\"psk:E\"/><psf:ScoredProperty name=\"psk:F\">"
             "<psf:ScoredProperty name=\"psk:G\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value>"
             "</psf:ScoredProperty><psf:Property name=\"psk:H\"/></psf:ScoredProperty></psf:Option></psf:Feature>"),
      // The default namespace may carry the framework.
      "<PrintTicket xmlns=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "version=\"2\"><Property name=\"JobX\"/></PrintTicket>",
      markup("<psf:Property name=\"v:JobX\" xmlns:v=\"http://example.com/v\"><psf:Value xsi:type=\"xsd:QName\">"
             "v:Y</psf:Value></psf:Property>"),
      markup("<!-- comment --><psf:Property name=\"psk:JobX\"><?pi data=\"1\"?><psf:Value>1</psf:Value></psf:Property>"),
  };
  for (const std::string& d : documents) {
    Job job;
    ptTicket* t = job.ticket(d);
    EXPECT_TRUE(t->digest()) << d << job.messages();
    EXPECT_TRUE(t->digest());
  }
}

TEST(TicketParse, ValuesAndNames) {
  Job job;
  // Each property isolates one reading rule: trimming, a missing type, empty text, prefix lookup,
  // number syntax. The last one builds a QName text of 102 characters ("q:" and 100 letters), so a
  // short fixed buffer for names would show up as a truncated name.
  ptTicket* t = job.ticket(markup(
      "<psf:Property name=\"psk:JobS\"><psf:Value xsi:type=\"xsd:string\">\n\t  two words \r\n</psf:Value>"
      "</psf:Property>"
      "<psf:Property name=\"psk:JobU\"><psf:Value>  plain\n</psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobE\"><psf:Value xsi:type=\"xsd:string\"></psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobQ\"><psf:Value xsi:type=\"xsd:QName\">psk:ISOA4</psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobR\"><psf:Value xsi:type=\"xsd:QName\">nope:ISOA4</psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobT\"><psf:Value xsi:type=\"xsd:QName\"> psk:A </psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobN\"><psf:Value xsi:type=\"xsd:QName\">Bare</psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobI\"><psf:Value xsi:type=\"xsd:integer\"> 0x10 </psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobD\"><psf:Value xsi:type=\"xsd:decimal\"> 2.5e-1 </psf:Value></psf:Property>"
      "<psf:Property name=\"psk:JobL\" xmlns:q=\"http://example.com/q\"><psf:Value xsi:type=\"xsd:QName\">q:" +
      std::string(100, 'n') + "</psf:Value></psf:Property>"));
  ASSERT_TRUE(t->digest()) << job.messages();
  // Looks up a top-level Property by its local name in the keywords namespace. The result is null
  // both when the property is missing and when it has no Value.
  auto value = [&](const char16_t* local) -> ptValue* {
    xmlName_t n;
    n.init(local, job.ns(xmlNsPrintSchemaKeywords), false);
    ptNode* p = t->root.findProperty(n);
    return p ? p->getValue() : nullptr;
  };
  ASSERT_NE(value(u"JobS"), nullptr);
  // Whitespace is cut at both ends, line breaks included, while the blank between the words stays.
  EXPECT_EQ(narrow(static_cast<ptValueString*>(value(u"JobS"))->text), "two words");
  // A Value without xsi:type is read as a string and trimmed in the same way.
  EXPECT_EQ(value(u"JobU")->type, ptValue::typeString);
  EXPECT_EQ(narrow(static_cast<ptValueString*>(value(u"JobU"))->text), "plain");
  EXPECT_EQ(static_cast<ptValueString*>(value(u"JobE"))->text, nullptr);  // no text arrived

  auto* q = static_cast<ptValueQName*>(value(u"JobQ"));
  // Comparing pointers is enough, since a namespace resolves to the same object that the job hands
  // out for it.
  EXPECT_EQ(q->value.ns, job.ns(xmlNsPrintSchemaKeywords));
  EXPECT_EQ(narrow(q->value.name), "ISOA4");
  auto* r = static_cast<ptValueQName*>(value(u"JobR"));
  // A prefix bound nowhere refuses the ticket in a name attribute or in xsi:type, but not in the
  // text of a QName value. There the namespace stays null and the lookup only leaves a report.
  EXPECT_EQ(r->value.ns, nullptr);
  EXPECT_EQ(narrow(r->value.name), "nope:ISOA4");  // the whole text, colon included
  EXPECT_NE(job.messages().find("pfx: nope"), std::string::npos);
  // QName text is not trimmed, unlike strings and numbers. The leading blank keeps "psk" from
  // being recognised as the prefix, so the whole text, blanks included, becomes a name without a
  // namespace.
  auto* untrimmed = static_cast<ptValueQName*>(value(u"JobT"));
  EXPECT_EQ(untrimmed->value.ns, nullptr);
  EXPECT_EQ(narrow(untrimmed->value.name), " psk:A ");
  auto* bare = static_cast<ptValueQName*>(value(u"JobN"));
  EXPECT_EQ(bare->value.ns, nullptr);  // no default namespace for values
  EXPECT_EQ(narrow(bare->value.name), "Bare");
  // Numbers accept blanks around them, and integers accept the hexadecimal form: 0x10 is 16.
  EXPECT_EQ(static_cast<ptValueInteger*>(value(u"JobI"))->value, 16);
  EXPECT_FLOAT_EQ(static_cast<ptValueDecimal*>(value(u"JobD"))->value, 0.25f);
  // The prefix q is declared on the Property and not on the root, so the lookup has to take in
  // declarations made on inner elements.
  auto* longName = static_cast<ptValueQName*>(value(u"JobL"));
  ASSERT_NE(longName->value.ns, nullptr);
  EXPECT_EQ(narrow(longName->value.ns->uri()), "http://example.com/q");
  EXPECT_EQ(narrow(longName->value.name), std::string(100, 'n'));
}

// The prefix w is declared on the Feature: it resolves w:B, yet it must not enter the ticket's
// list, which takes only the root's declarations.
TEST(TicketParse, DeclaredNamespacesComeFromTheRoot) {
  Job job;
  ptTicket* t = job.ticket(
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:v=\"http://example.com/v\" version=\"1\"><psf:Feature name=\"v:JobA\" "
      "xmlns:w=\"http://example.com/w\"><psf:Option name=\"w:B\"/></psf:Feature></psf:PrintTicket>");
  ASSERT_TRUE(t->digest()) << job.messages();
  // The size is asserted and not just expected, because the lines below index the list.
  ASSERT_EQ(t->declaredNamespaces.size(), 3u);  // psf, v, then the private namespace added by the digest
  EXPECT_EQ(t->declaredNamespaces[0], job.ns(xmlNsPrintSchemaFramework));
  EXPECT_EQ(narrow(t->declaredNamespaces[1]->uri()), "http://example.com/v");
  EXPECT_EQ(t->declaredNamespaces[2], job.ns(xmlNsPrivateKeywords));
}

// The digest turns a psk:OptionName ScoredProperty holding a QName into the Option's own name and
// removes the property. The cases cover when this happens, when the Option stays nameless, and
// when a value of the wrong type refuses the ticket.
TEST(TicketParse, NamelessOptions) {
  struct {
    const char* body;
    bool ok;
    const char* name;     // the Option's name afterwards ("" nameless)
    bool scoredKept;      // a psk OptionName ScoredProperty is still there
  } cases[] = {
      {"<psf:ScoredProperty name=\"psk:OptionName\"><psf:Value xsi:type=\"xsd:QName\">psk:ISOA4</psf:Value>"
       "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:Other\"/>",
       true, "ISOA4", false},
      {"<psf:ScoredProperty name=\"psk:OptionName\"/>", true, "", true},  // no Value: stays nameless
      {"<psf:ScoredProperty name=\"orv:OptionName\"><psf:Value xsi:type=\"xsd:QName\">psk:ISOA4</psf:Value>"
       "</psf:ScoredProperty>",
       true, "", false},  // OptionName must be the keywords one
      {"<psf:ScoredProperty name=\"psk:OptionName\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value>"
       "</psf:ScoredProperty>",
       false, "", true},
      {"", true, "", false},
      // A QName with a prefix bound nowhere cannot become the Option's name.
      {"<psf:ScoredProperty name=\"psk:OptionName\"><psf:Value xsi:type=\"xsd:QName\">zz9:Unbound</psf:Value>"
       "</psf:ScoredProperty>",
       true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Job job;
    ptTicket* t = job.ticket(markup(std::string("<psf:Feature name=\"psk:JobA\"><psf:Option>") + c.body +
                                    "</psf:Option></psf:Feature>"));
    EXPECT_EQ(t->digest(), c.ok);
    // The tree is examined after a refused digest too: the nodes read up to then stay in place,
    // which the integer case relies on.
    ptNode* feature = t->root.firstNode();
    ASSERT_NE(feature, nullptr);
    ptNode* option = feature->findOption();
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(narrow(option->getName().name), c.name);
    if (*c.name) {
      EXPECT_EQ(option->getName().ns, job.ns(xmlNsPrintSchemaKeywords));
    }
    xmlName_t optionName;
    // Only the keywords name is looked up, so the orv:OptionName case expects "not found" although
    // its own property is a different node.
    optionName.init(u"OptionName", job.ns(xmlNsPrintSchemaKeywords), false);
    EXPECT_EQ(option->findScoredProperty(optionName) != nullptr, c.scoredKept);
    // Every ticket we write reads back.
    if (c.ok) {
      // For the unbound zz9 prefix this matters most: the property was kept with a name that has
      // no namespace, and its written form must still be readable.
      const std::string out = tickettest::written(*t);
      ptTicket* back = job.ticket(out);
      EXPECT_TRUE(back->digest()) << out << job.messages();
    }
  }
}

TEST(TicketParse, ParameterReferencesAreCounted) {
  Job job;
  const std::string ref =
      "<psf:Option><psf:ScoredProperty name=\"psk:S\"><psf:ParameterRef name=\"psk:JobP\"/></psf:ScoredProperty>"
      "</psf:Option>";
  // JobA refers to JobP before the ParameterInit appears in the document, and JobB refers to it
  // afterwards. Both must resolve, so a reference cannot be settled at the moment it is read.
  ptTicket* t = job.ticket(markup("<psf:Feature name=\"psk:JobA\">" + ref + "</psf:Feature>"
                                  "<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:integer\">7"
                                  "</psf:Value></psf:ParameterInit>"
                                  "<psf:Feature name=\"psk:JobB\">" + ref + "</psf:Feature>"
                                  "<psf:ParameterInit name=\"psk:JobUnused\"><psf:Value>u</psf:Value>"
                                  "</psf:ParameterInit>"));
  ASSERT_TRUE(t->digest()) << job.messages();
  xmlName_t p;
  p.init(u"JobP", job.ns(xmlNsPrintSchemaKeywords), false);
  auto* init = static_cast<ptParameterInit*>(t->root.findParameterInit(p));
  ASSERT_NE(init, nullptr);
  // Only references count. The definition itself adds nothing, so the two ScoredProperty nodes
  // give 2 and JobUnused stays at 0.
  EXPECT_EQ(init->refCount, 2u);

  // Each reference reads the parameter's Value.
  ptNode* a = t->root.firstNode();
  // The path runs from the Feature to its Option, then to the Option's first child, the
  // ScoredProperty, which holds the reference.
  auto* refA = static_cast<ptParameterRef*>(a->findOption()->firstNode()->findParameterRef());
  EXPECT_EQ(refA->target, init);
  ASSERT_NE(refA->getValue(), nullptr);
  EXPECT_EQ(static_cast<ptValueInteger*>(refA->getValue())->value, 7);

  // The copy resolves into its own tree.
  auto* copy = static_cast<ptTicket*>(t->clone());
  EXPECT_EQ(dynamic_cast<ptTicketLocal*>(copy), nullptr);  // a local ticket copies into a plain one
  EXPECT_TRUE(copy->flags() & opcPart::flagUnfiled);
  EXPECT_EQ(copy->scopeLevel, t->scopeLevel);
  EXPECT_EQ(copy->declaredNamespaces, t->declaredNamespaces);
  auto* copyInit = static_cast<ptParameterInit*>(copy->root.findParameterInit(p));
  ASSERT_NE(copyInit, nullptr);
  EXPECT_NE(copyInit, init);
  EXPECT_EQ(copyInit->refCount, 2u);
  EXPECT_EQ(static_cast<ptParameterRef*>(copy->root.firstNode()->findOption()->firstNode()->findParameterRef())->target,
            copyInit);
  // The two trees share no parameter nodes, so equal written forms show that nothing was lost or
  // reordered in the copy.
  EXPECT_EQ(tickettest::written(*copy), tickettest::written(*t));

  // Deleting the holders one by one: the last one takes the parameter with it; the unused one stays.
  t->root.unlink(a);
  delete a;
  EXPECT_EQ(init->refCount, 1u);
  // The name is static because std::cref passes on only a reference to it: a plain local would be
  // gone when the lambda returns, before findFeature reads it.
  ptNode* b = t->root.findFeature([&] {
    static xmlName_t n;
    n.init(u"JobB", job.ns(xmlNsPrintSchemaKeywords), false);
    return std::cref(n);
  }());
  ASSERT_NE(b, nullptr);
  t->root.unlink(b);
  delete b;
  // The count went from 1 to 0 with JobB, and the parameter left the tree. From here on init
  // points to a deleted node and must not be used.
  EXPECT_EQ(t->root.findParameterInit(p), nullptr);
  // A count that was 0 from the start does not remove a parameter; only the release of its last
  // reference does.
  ASSERT_EQ(topLevel(*t).size(), 1u);
  EXPECT_EQ(topLevel(*t)[0], "3:5:JobUnused");
  // The copy is untouched.
  EXPECT_EQ(copyInit->refCount, 2u);
}

// The filter goes by the start of the local name and ignores the namespace: v:PageC,
// orv:DocumentsAndMore and the bare Pages all qualify. Case matters, so pageLower is dropped below
// job scope. ParameterInits are filtered like the other kinds.
TEST(TicketParse, ScopeFilter) {
  const std::string body =
      "<psf:Feature name=\"psk:JobA\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      "<psf:ParameterInit name=\"psk:DocumentP\"><psf:Value>d</psf:Value></psf:ParameterInit>"
      "<psf:Feature name=\"psk:DocumentB\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      "<psf:Property name=\"v:PageC\" xmlns:v=\"http://example.com/v\"/>"
      "<psf:ParameterInit name=\"psk:PageP\"><psf:Value>p</psf:Value></psf:ParameterInit>"
      "<psf:Feature name=\"psk:pageLower\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      "<psf:ParameterInit name=\"psk:JobQ\"><psf:Value>j</psf:Value></psf:ParameterInit>"
      "<psf:Property name=\"Pages\"/>"
      "<psf:Feature name=\"orv:DocumentsAndMore\"><psf:Option name=\"psk:X\"/></psf:Feature>"
      "<psf:Property name=\"psk:Other\"/>";
  // A scope keeps its own names and those of narrower scopes: document scope keeps Document and
  // Page names, page scope only Page names. Job scope drops nothing, not even Other, which has no
  // scope prefix. An unattached ticket is filtered like a page one.
  struct {
    uint32_t scope;
    std::vector<std::string> kept;
  } cases[] = {
      {ptTicket::scopeJob,
       {"1:5:JobA", "3:5:DocumentP", "1:5:DocumentB", "5:14:PageC", "3:5:PageP", "1:5:pageLower", "3:5:JobQ",
        "5:-:Pages", "1:11:DocumentsAndMore", "5:5:Other"}},
      {ptTicket::scopeDocument,
       {"3:5:DocumentP", "1:5:DocumentB", "5:14:PageC", "3:5:PageP", "5:-:Pages", "1:11:DocumentsAndMore"}},
      {ptTicket::scopePage, {"5:14:PageC", "3:5:PageP", "5:-:Pages"}},
      {ptTicket::scopeUnattached, {"5:14:PageC", "3:5:PageP", "5:-:Pages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    Job job;
    ptTicket* t = job.ticket(markup(body), c.scope);
    ASSERT_TRUE(t->digest()) << job.messages();
    // The vectors are compared whole, so the order of the surviving nodes is checked as well.
    EXPECT_EQ(topLevel(*t), c.kept);
  }
}

// A lower level is a wider scope: job is 0 and document is 1. Moving from page to document takes
// effect, going back to page is ignored, and job then lowers the level to 0.
TEST(TicketParse, ScopeOnlyGoesDown) {
  Job job;
  ptTicket* t = job.ticket(markup(""), ptTicket::scopePage);
  t->setScope(ptTicket::scopeDocument);
  EXPECT_EQ(t->scopeLevel, 1u);
  t->setScope(ptTicket::scopePage);
  EXPECT_EQ(t->scopeLevel, 1u);
  t->setScope(ptTicket::scopeJob);
  EXPECT_EQ(t->scopeLevel, 0u);
}

TEST(TicketParse, DigestOnceAndAbort) {
  Job job;
  ptTicket* good = job.ticket(markup("<psf:Property name=\"psk:JobX\"/>"));
  EXPECT_TRUE(good->digest());
  EXPECT_TRUE(good->flags() & opcPart::flagDigested);
  EXPECT_TRUE(good->digest());

  // The ticket is created before the abort is requested, so it is digest() itself that has to
  // notice the abort.
  ptTicket* aborted = job.ticket(markup(""));
  job.progress.requestAbort();
  EXPECT_FALSE(aborted->digest());
  EXPECT_FALSE(aborted->flags() & opcPart::flagDigested);  // never read: an aborted job goes no further
}

TEST(TicketParse, PackageTicket) {
  Job job;
  // This ticket is built straight from the package with no markup behind it. It therefore counts
  // as digested at once, and digest() succeeds with nothing to read.
  auto* t = new ptTicket(job.package);
  EXPECT_TRUE(t->flags() & opcPart::flagDigested);
  EXPECT_TRUE(t->flags() & opcPart::flagUnfiled);
  EXPECT_EQ(narrow(t->name()), "@pt");
  EXPECT_EQ(t->type(), 15u);
  ASSERT_EQ(t->declaredNamespaces.size(), 5u);
  // The order is part of the check: the list must hold exactly these five namespaces in this
  // sequence.
  const uint32_t order[] = {xmlNsXsd, xmlNsXsi, xmlNsPrintSchemaFramework, xmlNsPrintSchemaKeywords,
                            xmlNsPrivateKeywords};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t->declaredNamespaces[i], job.ns(order[i]));
  EXPECT_TRUE(t->digest());
  // An unfiled part must not be found by its name in the job's cache.
  EXPECT_EQ(job.cache.find(u"@pt"), nullptr);
  char16_t name[64];
  // The last argument is the number put into the name. "/PrintTicket_7.tkt" has 18 characters and
  // needs room for a terminator, so 64 is enough, while a buffer of 8 must give false and not a
  // shortened name.
  ASSERT_TRUE(t->storeName(name, 64, 7));
  EXPECT_EQ(narrow(name), "/PrintTicket_7.tkt");
  EXPECT_FALSE(t->storeName(name, 8, 7));
  EXPECT_EQ(narrow(t->relationType()), "http://schemas.microsoft.com/xps/2005/06/printticket");
  EXPECT_EQ(t->getSize(), 0u);
}

// A chain of nested elements far deeper than any stack could recurse through.
TEST(TicketParse, DeepTreesWithoutRecursion) {
  // Destroying, cloning, reading and writing a tree must each walk it with a loop: one stack frame
  // per level would overflow at this depth.
  constexpr int kDepth = 100000;
  {
    ptNode root(ptNode::kindRoot);
    xmlName_t n;
    n.init(u"PageDeep", nullptr, false);
    xmlNode* at = &root;
    // Each new node becomes the only child of the one before it. The parent takes ownership, so
    // nothing in the chain is deleted by hand.
    for (int i = 0; i < kDepth; ++i) {
      auto* p = new ptProperty(n);
      at->appendChild(p);
      at = p;
    }
    xmlNode* copy = root.clone();
    // With one child per level, following the first links alone measures the whole copy.
    int depth = 0;
    for (xmlNode* c = copy->first; c; c = c->first) ++depth;
    EXPECT_EQ(depth, kDepth);
    delete copy;
  }  // the root deletes the chain

  // The second half sends the same depth through the parser, the digest, the ticket copy and the
  // writer.
  Job job;
  std::string body;
  for (int i = 0; i < kDepth; ++i) body += "<psf:Property name=\"psk:PageDeep\">";
  body += "<psf:Value>bottom</psf:Value>";
  for (int i = 0; i < kDepth; ++i) body += "</psf:Property>";
  ptTicket* t = job.ticket(markup(body));
  ASSERT_TRUE(t->digest()) << job.messages();
  auto* copy = static_cast<ptTicket*>(t->clone());
  const std::string out = tickettest::written(*copy);
  // A level takes 49 characters when written like the input, 34 for the start tag and 15 for the
  // end tag. The bound of 40 leaves some slack and still fails if a good part of the levels is
  // missing.
  EXPECT_GT(out.size(), static_cast<size_t>(kDepth) * 40);
  delete copy;
  delete t;
}

TEST(TicketDom, TreeOperations) {
  xmlName_t n;
  ptNode root(ptNode::kindRoot);
  // The shared n is overwritten on every call, so each node has to keep its own name. After a
  // call, n holds the name made last, which is why it is set again before the lookups further
  // down.
  auto make = [&](const char16_t* s) {
    n.init(s, nullptr, false);
    return new ptFeature(n);
  };
  ptNode* a = make(u"a");
  ptNode* b = make(u"b");
  root.appendChild(a);
  root.appendChild(b);
  root.prependChild(make(u"z"));
  ptNode other(ptNode::kindRoot);
  other.appendChild(make(u"c"));
  other.appendChild(make(u"d"));
  // False adds the adopted children at the end and true, used below, puts them at the front, in
  // both cases in their own order: z a b becomes z a b c d, then y z a b c d.
  root.adoptChildren(other, false);
  EXPECT_EQ(other.first, nullptr);
  ptNode front(ptNode::kindRoot);
  front.appendChild(make(u"y"));
  root.adoptChildren(front, true);
  std::string order;
  for (ptNode* c = root.firstNode(); c; c = c->nextNode()) {
    order += narrow(c->getName().name);
    // Adopted nodes must point to their new parent, or a later unlink would work on the wrong
    // list.
    EXPECT_EQ(c->parent, &root);
  }
  EXPECT_EQ(order, "yzabcd");
  std::string backwards;
  // Walking back checks the last and previous links, which the forward walk does not touch.
  for (xmlNode* c = root.last; c; c = c->previous) backwards += narrow(static_cast<ptNode*>(c)->getName().name);
  EXPECT_EQ(backwards, "dcbazy");

  // Unlinking detaches the node without deleting it and clears its links, so it can be given
  // children and appended again, this time at the end.
  root.unlink(a);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(a->previous, nullptr);
  a->appendChild(make(u"a1"));
  a->appendChild(make(u"a2"));
  a->firstNode()->appendChild(make(u"a11"));
  root.appendChild(a);

  // Pre-order from the root, post-order from the deepest first descendant.
  std::string pre, post;
  // A pre-order iterator starts on the given node itself, so beginning with advance() leaves the
  // root out.
  xmlNodeIterator it(&root, xmlNodeIterator::preOrder);
  for (xmlNode* c = it.advance(); c; c = it.advance()) pre += narrow(static_cast<ptNode*>(c)->getName().name) + " ";
  EXPECT_EQ(pre, "y z b c d a a1 a11 a2 ");
  // A post-order iterator already stands on the deepest first descendant, a11. The loop must begin
  // with current(), since advance() would skip that node. The walk ends with the start node a,
  // although a has a parent.
  xmlNodeIterator po(a, xmlNodeIterator::postOrder);
  for (xmlNode* c = po.current(); c; c = po.advance()) post += narrow(static_cast<ptNode*>(c)->getName().name) + " ";
  EXPECT_EQ(post, "a11 a1 a2 a ");

  n.init(u"b", nullptr, false);
  ptFeature probe(n);
  // The match is by kind and name, not by identity: the probe was never linked into the tree and
  // finds b. A Property of the same name finds nothing.
  EXPECT_EQ(root.findEqual(probe), b);
  EXPECT_EQ(root.findFeature(n), b);
  EXPECT_EQ(root.findProperty(n), nullptr);
  ptProperty sameNameOtherKind(n);
  EXPECT_EQ(root.findEqual(sameNameOtherKind), nullptr);

  // A node cannot be built with a null name: the constructor throws, so code that walks the tree
  // need not expect a Feature of that sort.
  n.init(nullptr, nullptr, false);
  EXPECT_THROW(ptFeature{n}, ptException);
}

}  // namespace

namespace {

// How the digest treats a typed feature's answer: built (slot set, node gone), dropped with code 4 (node stays,
// the rest is read), refused with any other code (the digest fails).
TEST(TicketParse, TypedFeatureOutcomes) {
  // This property comes after the feature under test, and its Document prefix gets it through the
  // document scope. Finding it at the end shows that the digest went on reading.
  const std::string unknown = "<psf:Property name=\"psk:DocumentAfter\"/>";
  // An option in another namespace (orv:Collated) is dropped quietly, but an unknown psk option
  // (Sideways) refuses the ticket. A feature whose own name is in another namespace is not treated
  // as typed and stays as a plain node.
  struct {
    const char* feature;
    bool ok;
    bool slotSet;
    bool nodeKept;
  } cases[] = {
      {"<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/></psf:Feature>", true, true, false},
      {"<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"orv:Collated\"/></psf:Feature>", true, false, true},
      {"<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Sideways\"/></psf:Feature>", false, false, true},
      {"<psf:Feature name=\"orv:DocumentCollate\"><psf:Option name=\"psk:Collated\"/></psf:Feature>", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feature);
    Job job;
    ptTicket* t = job.ticket(markup(std::string(c.feature) + unknown), ptTicket::scopeDocument);
    EXPECT_EQ(t->digest(), c.ok) << job.messages();
    EXPECT_EQ(t->features[ptIdDocumentCollate] != nullptr, c.slotSet);
    const std::vector<std::string> top = topLevel(*t);
    // The feature is first in the markup, so if its node was kept it is the first entry; if it was
    // taken, the first entry is DocumentAfter.
    const bool kept = !top.empty() && top[0].find("DocumentCollate") != std::string::npos;
    EXPECT_EQ(kept, c.nodeKept);
    if (c.ok) {
      ASSERT_FALSE(top.empty());
      EXPECT_EQ(top.back(), "5:5:DocumentAfter");  // the walk went on past the feature
    }
  }
  // A later feature of the same id replaces the earlier one; both nodes are taken.
  Job job;
  ptTicket* t = job.ticket(markup("<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/>"
                                  "</psf:Feature><psf:Feature name=\"psk:DocumentCollate\"><psf:Option "
                                  "name=\"psk:Uncollated\"/></psf:Feature>"));
  ASSERT_TRUE(t->digest()) << job.messages();
  ASSERT_NE(t->features[ptIdDocumentCollate], nullptr);
  // The replaced feature must not come back as a plain node, or the ticket would be written with
  // two collation settings.
  EXPECT_TRUE(topLevel(*t).empty());
  // The nodes are gone from the tree, so the written feature can only come from the slot, and it
  // must hold the later choice.
  const std::string out = tickettest::written(*t);
  EXPECT_NE(out.find("psk:Uncollated"), std::string::npos) << out;
  EXPECT_EQ(out.find("psk:Collated\""), std::string::npos) << out;
}

}  // namespace
