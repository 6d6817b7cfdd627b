// Shared fixtures of the markup tests: an active log, a namespace table, parts without a package, test
// services over them, and small tree-element kinds (page, Canvas, Path) with a factory that parses them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "tests/markup/string_sink.h"
#include "tests/support/test_config.h"

namespace mtest {

inline std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) {
    const char32_t c = *s;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Maps each byte to one code unit without decoding, so the result is right for ASCII only; a
// two-byte UTF-8 character would become two units.
inline std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The messages of a log, one per event.
inline std::vector<std::string> messages(const cmnErrorLog& log) {
  // An event without text still adds an empty string, so positions here match the order and number
  // of events in the log.
  std::vector<std::string> out;
  for (const cmnErrorEvent& e : log) out.push_back(e.text ? e.text : "");
  return out;
}

// Switches by name.
class TestConfig : public tsupport::TestConfig {
 public:
  TestConfig() : tsupport::TestConfig(cfgSettings::ownDefaults(), u"markup") {}
  void setLastRefSwitch(bool on) { m_set.lastRef = on; }
};

// Parts by name, the dictionaries of dictionary parts, and profiles with their kinds and channel counts.
class TestServices : public xamlServices {
 public:
  // The part stays owned by the parts vector. The returned raw pointer survives later additions,
  // because growing the vector moves the unique_ptr and not the part itself.
  opcPart* addPart(const std::u16string& name, uint32_t type) {
    parts.push_back(std::make_unique<opcPart>(name.c_str(), type, nullptr));
    return parts.back().get();
  }
  // The first argument is ignored, so a name is compared as given and not resolved against a base
  // part. When two parts match, the one added first wins.
  opcPart* findPart(opcPart*, const char16_t* name) override {
    for (auto& p : parts)
      if (cmnWcsICmp(p->name(), name) == 0) return p.get();
    return nullptr;
  }
  xamlResourceDictionary* dictionaryOf(opcPart* part) override {
    // Looks up with find and not operator[], so asking about an unregistered part gives null
    // without leaving an empty entry in the map.
    auto it = dictionaries.find(part);
    return it == dictionaries.end() ? nullptr : it->second;
  }
  // Every kind other than profileSRgb yields scrgb. Both pointers are null until a test sets them.
  opcPart* standardProfile(opcPart*, int32_t kind) override { return kind == profileSRgb ? srgb : scrgb; }
  // Profiles are recognised by pointer identity with srgb and scrgb, not by name or content, so a
  // test must pass the same part objects it registered.
  int32_t profileKind(opcPart* profile) override {
    if (profile == srgb) return profileSRgb;
    if (profile == scrgb) return profileScRgb;
    return profileOther;
  }
  bool profileChannelCount(opcPart* profile, uint32_t& count) override {
    // On a miss, count keeps the caller's value; only a true result means that it was written.
    auto it = channels.find(profile);
    if (it == channels.end()) return false;
    count = it->second;
    return true;
  }

  std::vector<std::unique_ptr<opcPart>> parts;
  // The dictionaries are borrowed: nothing in this class deletes them, so whoever registers one
  // must keep it alive and free it.
  std::map<opcPart*, xamlResourceDictionary*> dictionaries;
  std::map<opcPart*, uint32_t> channels;
  opcPart* srgb = nullptr;
  opcPart* scrgb = nullptr;
};

// ---- Test element kinds --------------------------------------------------------------------------

// A container standing in for the page and the Canvas: an optional key, resources and a transform.
class TestContainer : public xamlContainerNode {
 public:
  TestContainer(uint32_t type, const char16_t* key) : xamlContainerNode(type) {
    // Sets both fields under the one condition. An empty key still counts as a key, since only a
    // null pointer means unkeyed.
    if (key) m_key = key, m_keyed = true;
  }
  ~TestContainer() override {
    deleteChildren();  // children may point at the resources
    // A dictionary that reports itself as a resource is shared and is left alone; only a private
    // one is deleted here.
    if (m_resources && !m_resources->isResource()) delete m_resources;
    // Deleted without asking isResource(), unlike in TestLeaf, so this pointer must always be a
    // private matrix. TestFactory::parseElement keeps that rule by calling privatize() on a shared
    // one.
    delete m_transform;
  }
  // Copies key, transform, resources and children into a new container. A shared dictionary is
  // taken over by pointer, a private one is cloned, which matches what the destructor later
  // deletes.
  xamlNode* clone(xamlStClone* state) override {
    auto* c = new TestContainer(m_type, m_keyed ? m_key.c_str() : nullptr);
    if (m_transform) c->m_transform = static_cast<xamlMatrix*>(m_transform->clone(state));
    if (m_resources)
      c->m_resources = m_resources->isResource() ? m_resources
                                                 : static_cast<xamlResourceDictionary*>(m_resources->clone(state));
    // Pushed before the children are cloned, because TestLeaf::clone looks up a shared transform
    // by key through this state. The pop after the loop keeps pushes and pops paired, so siblings
    // of this container do not see its dictionary.
    if (c->m_resources) state->push(c->m_resources);
    for (xamlNode* ch = m_first; ch; ch = ch->nextSibling()) c->appendChild(ch->clone(state));
    if (c->m_resources) state->pop();
    return c;
  }
  xamlNode* copy() override {
    // Begins with a fresh state, so key lookups during the copy see only dictionaries pushed from
    // inside the copied tree.
    xamlStClone st;
    return clone(&st);
  }
  const char16_t* key() override { return m_keyed ? m_key.c_str() : nullptr; }
  bool isResource() override { return m_keyed; }
  xamlMatrix* renderTransform() override { return m_transform; }
  float opacity() override { return m_opacity; }
  void setOpacity(float v) override { m_opacity = v; }
  // The children's flags, and transparency of its own below opacity 1.
  uint16_t contentFlags(bool recompute) override {
    // Flags gathered earlier are returned from m_flags unless recompute is set. Zero cannot be
    // told from "not yet computed", so a subtree without flags is walked again on each call.
    // setOpacity does not reset the stored flags, so after a change pass recompute as true.
    if (!recompute && (m_flags & xamlNodeContentMask)) return static_cast<uint16_t>(m_flags & xamlNodeContentMask);
    // Opacity 0.5, for example, contributes xamlContentTransparency, even when no child has flags.
    uint16_t f = m_opacity != 1.0f ? xamlContentTransparency : 0;
    for (xamlNode* c = m_first; c; c = c->nextSibling()) f |= c->contentFlags(recompute);
    setContentFlags(f);
    return f;
  }
  bool write(xamlStWrite* st) override {
    // Whatever is not a page is written as Canvas, which includes the groups that createAnchor
    // makes.
    const char16_t* name = m_type == xamlIdFixedPage ? u"FixedPage" : u"Canvas";
    xmlAttributes attrs(4);
    if (m_keyed) st->addString(attrs, u"Key", st->ns(9), m_key.c_str());
    xmlNamespace* declare[2] = {st->ns(1), st->ns(9)};
    if (!st->m_writer->beginElement(name, st->ns(1), std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    // The dictionary goes inside a property element such as Canvas.Resources and comes before the
    // children, so a resource is defined ahead of the references to it.
    if (m_resources) {
      std::u16string prop = std::u16string(name) + u".Resources";
      if (!st->m_writer->beginElement(prop.c_str(), st->ns(1)) || !m_resources->write(st) ||
          !st->m_writer->endElement(prop.c_str(), st->ns(1)))
        return false;
    }
    // The first child that fails ends the write at once, and the element is left unclosed in the
    // output.
    for (xamlNode* c = m_first; c; c = c->nextSibling())
      if (!c->write(st)) return false;
    return st->m_writer->endElement(name, st->ns(1));
  }

  std::u16string m_key;
  // Separates an empty key from no key; m_key alone could not tell them apart.
  bool m_keyed = false;
  // Owned unless its isResource() is true.
  xamlResourceDictionary* m_resources = nullptr;
  xamlMatrix* m_transform = nullptr;
  float m_opacity = 1.0f;
};

// A leaf standing in for the Path: a name, a box and content flags.
class TestLeaf : public xamlTreeNode {
 public:
  TestLeaf(const char16_t* name, const char16_t* key) : xamlTreeNode(xamlIdPath) {
    // A null name is stored as an empty one, and write() then leaves the Name attribute out.
    if (name) m_name = name;
    if (key) m_key = key, m_keyed = true;
  }
  ~TestLeaf() override {
    // Reads the matrix to learn whether it is shared, so a shared matrix must still exist at this
    // point. That is why TestContainer deletes its children before its resources.
    if (m_transform && !m_transform->isResource()) delete m_transform;
  }
  xamlNode* clone(xamlStClone* state) override {
    auto* c = new TestLeaf(m_name.c_str(), m_keyed ? m_key.c_str() : nullptr);
    c->m_box = m_box;
    // Brings the content flags along; contentFlags() only reads them and could not rebuild them
    // for the clone.
    c->m_flags = m_flags;
    // A shared transform is looked up by key in the clone state, so the new leaf points into the
    // dictionary pushed by the enclosing clone and not at the original's matrix. A private
    // transform is cloned and owned by the new leaf.
    if (m_transform) {
      c->m_transform = m_transform->isResource()
                           ? static_cast<xamlMatrix*>(state->findMatrix(m_transform->key()))
                           : static_cast<xamlMatrix*>(m_transform->clone(state));
    }
    return c;
  }
  xamlNode* copy() override {
    xamlStClone st;
    return clone(&st);
  }
  const char16_t* key() override { return m_keyed ? m_key.c_str() : nullptr; }
  bool isResource() override { return m_keyed; }
  xamlMatrix* renderTransform() override { return m_transform; }
  // Returns what a test or clone() put into m_flags; the recompute argument has no effect on a
  // leaf.
  uint16_t contentFlags(bool) override { return static_cast<uint16_t>(m_flags & xamlNodeContentMask); }
  float opacity() override { return m_opacity; }
  xamlNode* opacityMask() override { return m_mask; }
  bool write(xamlStWrite* st) override {
    xmlAttributes attrs(4);
    if (!m_name.empty()) st->addString(attrs, u"Name", nullptr, m_name.c_str());
    if (m_keyed) st->addString(attrs, u"Key", st->ns(9), m_key.c_str());
    if (m_transform) {
      // A shared matrix is written as a reference to its resource, a private one as its
      // coefficients, so the output keeps the distinction made at parsing.
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"RenderTransform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"RenderTransform", nullptr, m_transform->matrix());
    }
    xmlNamespace* declare[2] = {st->ns(1), st->ns(9)};
    return st->m_writer->beginElement(u"Path", st->ns(1), std::span<xmlNamespace* const>(declare, 2), &attrs) &&
           st->m_writer->endElement(u"Path", st->ns(1));
  }

  std::u16string m_name;
  std::u16string m_key;
  bool m_keyed = false;
  xamlMatrix* m_transform = nullptr;  // shared resources are not owned
  float m_opacity = 1.0f;
  // Borrowed: the destructor does not delete it.
  xamlNode* m_mask = nullptr;
};

// Receives the attribute values. The grammar table writes to these fields by offset, so each
// field's type must stay what the parse function in its row stores. The pointers start as null,
// which marks an absent attribute.
struct TestRecord {
  const char16_t* name;
  const char16_t* key;
  xamlNode* transform;
};

// The third column numbers the attributes. Key has 1, and parseElement tests it as bit 1 with seen
// & 2, so renumbering the rows means changing that test too.
inline const xamlAttribute_t kTestLeafEntries[] = {
    {u"Name", -1, 0, 0, offsetof(TestRecord, name), xamlAttribute_t::ParseKey},
    {u"Key", 9, 1, 0, offsetof(TestRecord, key), xamlAttribute_t::ParseKey},
    {u"RenderTransform", -1, 2, 0, offsetof(TestRecord, transform), xamlMatrix::ParseRscRefMatrix},
};
// The leading 3 matches the number of rows in the table and must grow with it.
inline const xamlAttributes_t kTestLeafGrammar = {3, 0, kTestLeafEntries};

// Parses the test kinds; everything else is the library's. Groups are containers of type 42.
class TestFactory : public xamlFactory {
 public:
  using xamlFactory::xamlFactory;
  // The members are only recorded in groupMembers and not appended as children, so a test can
  // check which nodes were grouped.
  xamlNode* createAnchor(const std::vector<xamlNode*>& members) override {
    auto* g = new TestContainer(xamlIdAnchor, nullptr);
    groupMembers[g] = members;
    return g;
  }
  void anchorAddMembers(xamlNode* anchor, const std::vector<xamlNode*>& members) override {
    // Creates an empty entry if the anchor is unknown. New members go after the earlier ones, and
    // duplicates are kept.
    auto& m = groupMembers[anchor];
    m.insert(m.end(), members.begin(), members.end());
  }
  // Takes over the opacity and box of the given canvas, but not its children, resources or
  // transform.
  xamlNode* createCanvasLike(xamlNode* canvas, xamlStClone*) override {
    auto* c = new TestContainer(xamlIdCanvas, nullptr);
    c->m_opacity = canvas->opacity();
    c->growBox(canvas->box());
    return c;
  }
  // A Path is a TestLeaf and has no resources. Everything else passed in must be a TestContainer,
  // because the cast is not checked.
  xamlResourceDictionary* resourcesOf(xamlNode* container) override {
    return container->type() == xamlIdPath ? nullptr : static_cast<TestContainer*>(container)->m_resources;
  }
  // Keyed by node address; entries remain after a node is deleted, so do not follow the pointers
  // then.
  std::map<xamlNode*, std::vector<xamlNode*>> groupMembers;

  xamlNode* parseElement(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, bool inDict) override {
    // Page, Canvas and Path share one small grammar here; the remaining kinds go to the library.
    if (id != xamlIdFixedPage && id != xamlIdCanvas && id != xamlIdPath)
      return xamlFactory::parseElement(id, ctx, attributes, inDict);
    TestRecord rec{nullptr, nullptr, nullptr};
    uint32_t seen = 0;
    if (!kTestLeafGrammar.parse(ctx, attributes, &rec, &seen)) return nullptr;
    // A key is required inside a dictionary and forbidden outside. Both mismatches land here:
    // inDict without Key, and Key without inDict.
    if (inDict != ((seen & 2) != 0)) {
      cmnErrorLog::Add(2, 1, 1, "TestFactory", "%ls[%u]: key rule", ctx->partName(), ctx->line());
      // No element has taken the matrix yet, so a private one must be freed here, while a shared
      // one still belongs to its dictionary.
      if (rec.transform && !rec.transform->isResource()) delete rec.transform;
      return nullptr;
    }
    if (id == xamlIdPath) {
      auto* leaf = new TestLeaf(rec.name, inDict ? rec.key : nullptr);
      // A shared matrix may be stored directly, because the leaf's destructor spares resources.
      leaf->m_transform = static_cast<xamlMatrix*>(rec.transform);
      return leaf;
    }
    auto* c = new TestContainer(id, inDict ? rec.key : nullptr);
    if (rec.transform) {
      // The container deletes its transform unconditionally, so it gets a private matrix in place
      // of a shared one.
      if (rec.transform->isResource())
        c->m_transform = static_cast<xamlMatrix*>(rec.transform->privatize());
      else
        c->m_transform = static_cast<xamlMatrix*>(rec.transform);
    }
    return c;
  }
  bool hasProperty(uint32_t property, xamlNode* owner) override {
    if (property == xamlIdFixedPageResources || property == xamlIdCanvasResources)
      return static_cast<TestContainer*>(owner)->m_resources != nullptr;
    return xamlFactory::hasProperty(property, owner);
  }
  bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value) override {
    // Hands other properties to the library before the cast below, which is valid only for a
    // TestContainer owner.
    if (property != xamlIdFixedPageResources && property != xamlIdCanvasResources &&
        property != xamlIdCanvasRenderTransform)
      return xamlFactory::setProperty(property, owner, value);
    auto* c = static_cast<TestContainer*>(owner);
    if (property == xamlIdFixedPageResources || property == xamlIdCanvasResources) {
      // The container takes over the value. An earlier pointer is replaced without being freed, so
      // the field should be null at this point.
      c->m_resources = static_cast<xamlResourceDictionary*>(value);
      return true;
    }
    // The type test keeps a transform from being set on a page through the Canvas property; that
    // case goes to the library.
    if (property == xamlIdCanvasRenderTransform && owner->type() == xamlIdCanvas) {
      c->m_transform = static_cast<xamlMatrix*>(value);
      return true;
    }
    return xamlFactory::setProperty(property, owner, value);
  }
};

// Log, namespaces, services and factory of one test.
class MarkupTest : public ::testing::Test {
 protected:
  // Makes errors raised during the test land in this fixture's log, where msgs() reads them.
  void SetUp() override { cmnErrorLog::makeActive(&log); }
  // Deactivates the log before the member is destroyed, so the active pointer does not outlive it.
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }

  std::vector<std::string> msgs() const { return messages(log); }
  // Compares whole messages, so part of a text does not match.
  bool hasMessage(const std::string& m) const {
    for (const std::string& s : msgs())
      if (s == m) return true;
    return false;
  }
  std::string lastMessage() const {
    auto m = msgs();
    return m.empty() ? std::string() : m.back();
  }

  // Parses UTF-8 markup as a dictionary part (page = false) or a page; null on failure.
  xamlNode* parse(const std::string& text, opcPart* part, bool page, bool headerOnly = false) {
    cmnStreamMem* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()),
                                       cmnStream::accessRead, false);
    // The inner block destroys the reader before its stream is released. With a null part the
    // reader is named "/test"; headerOnly matters for pages only.
    xamlNode* r = nullptr;
    {
      xmlReader reader(part ? part->name() : u"/test", s, namespaces, 0);
      r = page ? factory.parseFixedPage(reader, part, headerOnly) : factory.parseResourceDictionary(reader, part);
    }
    s->release();
    return r;
  }

  // Writes a dictionary as its part; the UTF-8 text.
  std::string writeDictionary(xamlResourceDictionary* d, opcPart* part, const cfgBase* config = nullptr) {
    auto* sink = new StringSink();
    // The writer lives in its own block, so it is closed and destroyed before the bytes are taken
    // from the sink. EXPECT is used because the fatal ASSERT macros need a void function; after a
    // failure the text written so far is still returned.
    std::string out;
    {
      xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
      EXPECT_TRUE(d->writePart(&w, part, &namespaces, config));
      EXPECT_TRUE(w.close());
    }
    out = sink->bytes;
    sink->release();
    return out;
  }

  cmnErrorLog log{nullptr, 100000};
  xmlNamespaceTbl namespaces;
  TestServices services;
  // Holds the address of services, so it must be declared after it: members are built in this
  // order and destroyed in reverse.
  TestFactory factory{&services};
};

inline const char* kXps = "http://schemas.microsoft.com/xps/2005/06";
inline const char* kKey = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key";

// A dictionary part's text with the given body.
inline std::string dictText(const std::string& body) {
  // The body is inserted unescaped and can write its keys with the x prefix declared here.
  return std::string("<ResourceDictionary xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\">" + body +
         "</ResourceDictionary>";
}
// The attrs text follows a closing quote directly, so it must begin with a space.
inline std::string pageText(const std::string& body, const std::string& attrs = "") {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\"" + attrs + ">" + body +
         "</FixedPage>";
}

}  // namespace mtest
