// xamlResourceDictionary: keyed resources of a page, canvas or dictionary part, in insertion order.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/hash.h"
#include "markup/xaml_node.h"

class cfgBase;
class opcPackage;
class opcPart;
class xamlServices;
class xamlStParse;
class xmlNamespaceTbl;
class xmlWriter;

class xamlResourceDictionary : public xamlNode {
 public:
  // Owns one resource element; deleting the node deletes it.
  class rscHashNode : public cmnHashNode<const char16_t*> {
   public:
    rscHashNode(xamlNode* resource, uint64_t hash) noexcept : m_resource(resource), m_hash(hash) {}
    ~rscHashNode() override;
    bool match(const char16_t* key) override;
    const char16_t* key() override { return m_resource->key(); }

    xamlNode* m_resource;
    uint64_t m_hash;  // keyed hash of the key
  };

  static constexpr uint32_t kInitialBuckets = 64;

  // A local dictionary, or the dictionary of a remote part (not owned; the part owns the dictionary).
  explicit xamlResourceDictionary(opcPart* remote = nullptr, xamlServices* services = nullptr);
  ~xamlResourceDictionary() override;

  xamlNode* find(const char16_t* key);
  // False when the key is present already (the caller keeps the resource) or storage fails.
  bool add(xamlNode* resource);

  // Writes the dictionary as the whole content of its part.
  bool writePart(xmlWriter* writer, opcPart* part, opcPackage* context, const cfgBase* config);
  bool writePart(xmlWriter* writer, opcPart* part, xmlNamespaceTbl* namespaces, const cfgBase* config);

  // The Source attribute of a ResourceDictionary element: the named part's parsed dictionary.
  static void ParseDictUri(xamlStParse* ctx, const char16_t* value, void* out);

  bool collectPageParts(xamlPartCollector* collector) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  bool isResource() override { return m_remote != nullptr; }
  void collectSubtreeParts(xamlStWrite* state) override;
  void collectResources(TrackSet& used) override;
  void addRef() override;
  void release() override;
  void rescope(xamlStClone* state) override;
  bool write(xamlStWrite* state) override;

  opcPart* remotePart() const noexcept { return m_remote; }
  // A shared dictionary's own part for the page, collected when it is first marked; false stops the visit.
  bool collectRemotePart(xamlPartCollector* collector);
  uint32_t count() const noexcept { return m_count; }
  uint32_t bucketCount() const noexcept { return static_cast<uint32_t>(m_buckets.size()); }
  // Resources in insertion order; pruned ones are skipped.
  template <class F>
  void forEach(F&& f) const {
    for (rscHashNode* n : m_order)
      if (n) f(n->m_resource);
  }

  // Test hook: key comparisons made by lookups and additions since the process started.
  static uint64_t keyComparisons() noexcept;

 private:
  xamlResourceDictionary(const xamlResourceDictionary& source, xamlStClone* state, bool push);
  rscHashNode* _find(const char16_t* key, uint64_t hash) noexcept;
  void _link(rscHashNode* node) noexcept;
  void _unlink(rscHashNode* node) noexcept;
  void _grow();
  void _clear() noexcept;

  opcPart* m_remote;
  xamlServices* m_services;
  // Chains by keyed hash; doubled whenever there are more resources than chains.
  std::vector<rscHashNode*> m_buckets;
  std::vector<rscHashNode*> m_order;  // null: pruned
  uint32_t m_count = 0;
};
