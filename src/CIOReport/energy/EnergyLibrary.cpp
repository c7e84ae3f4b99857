// The fourteen IOReport functions over an EnergySource, with the object model of
// ioreport_abi.h. Compiled into every energy library; only the fourteen are exported (the
// libraries are built with hidden visibility).
#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>

#include "CIOReport/EnergyCounters.h"
#include "CIOReport/energy/EnergySource.h"

// Gives each declared function C linkage and default visibility, which makes these fourteen the
// library's only exported symbols.
#define TARVONA_IOR_EXPORT extern "C" __attribute__((visibility("default")))

// Declaring with the ABI header's function types makes the compiler reject any definition below
// whose signature differs from the ABI.
TARVONA_IOR_EXPORT IOReportCopyChannelsInGroup_t IOReportCopyChannelsInGroup;
TARVONA_IOR_EXPORT IOReportMergeChannels_t IOReportMergeChannels;
TARVONA_IOR_EXPORT IOReportCreateSubscription_t IOReportCreateSubscription;
TARVONA_IOR_EXPORT IOReportCreateSamples_t IOReportCreateSamples;
TARVONA_IOR_EXPORT IOReportCreateSamplesDelta_t IOReportCreateSamplesDelta;
TARVONA_IOR_EXPORT IOReportChannelGetGroup_t IOReportChannelGetGroup;
TARVONA_IOR_EXPORT IOReportChannelGetSubGroup_t IOReportChannelGetSubGroup;
TARVONA_IOR_EXPORT IOReportChannelGetChannelName_t IOReportChannelGetChannelName;
TARVONA_IOR_EXPORT IOReportChannelGetUnitLabel_t IOReportChannelGetUnitLabel;
TARVONA_IOR_EXPORT IOReportChannelGetFormat_t IOReportChannelGetFormat;
TARVONA_IOR_EXPORT IOReportSimpleGetIntegerValue_t IOReportSimpleGetIntegerValue;
TARVONA_IOR_EXPORT IOReportStateGetCount_t IOReportStateGetCount;
TARVONA_IOR_EXPORT IOReportStateGetNameForIndex_t IOReportStateGetNameForIndex;
TARVONA_IOR_EXPORT IOReportStateGetResidency_t IOReportStateGetResidency;

namespace tarvona::energy {
namespace {

// What a dictionary holds: a channel set (from a group look-up or a subscription), a sample,
// a delta, or one channel.
enum class Role { channels, sample, delta, channel, array, subscription };

struct Node;
using NodePtr = std::unique_ptr<Node>;

// Every handed-out object is one Node whose role decides which fields are used. A set owns its
// array and the array its channels; those inner nodes are borrowed and die with their set.
struct Node {
    ior_object base; // first, so that ior_object* and Node* convert into each other
    Role role = Role::channel;
    bool owned = true;          // false for nodes reached through a parent (borrowed)
    NodePtr array;              // channels, sample, delta: the "IOReportChannels" array
    std::vector<NodePtr> items; // array: the channels
    Reading reading;            // channel
    int64_t value = 0;          // channel: cumulative in a sample, the change in a delta
    std::vector<std::string> keys; // subscription: the subscribed channels
};
// Standard layout puts base at offset 0, which the reinterpret_cast in asNode and the &base in
// handOut rely on.
static_assert(std::is_standard_layout_v<Node>, "Node must begin with its ior_object header");

// makeNode stores kOps's address before the table is defined below; that address is also how
// asNode recognises this library's objects.
extern const ior_object_ops kOps;

uint32_t typeOf(Role role)
{
    switch (role) {
    case Role::array: return IOR_TYPE_ARRAY;
    case Role::subscription: return IOR_TYPE_OPAQUE;
    default: return IOR_TYPE_DICTIONARY;
    }
}

NodePtr makeNode(Role role)
{
    auto node = std::make_unique<Node>();
    node->base = ior_object{IOR_OBJECT_MAGIC, typeOf(role), &kOps};
    node->role = role;
    return node;
}

// Our own node, or null for anything else (another library's object, garbage headers).
Node* asNode(const ior_object* object)
{
    // The magic alone could match another library built on the same header, so the ops table's
    // address must match too.
    if (!object || object->magic != IOR_OBJECT_MAGIC || object->ops != &kOps) return nullptr;
    return reinterpret_cast<Node*>(const_cast<ior_object*>(object));
}

Node* asRole(const ior_object* object, Role role)
{
    Node* node = asNode(object);
    // A wrong role gives null, so each exported function meets an object of the wrong kind with
    // its empty result.
    return node && node->role == role ? node : nullptr;
}

bool isChannelSet(const Node* node)
{
    return node && (node->role == Role::channels || node->role == Role::sample || node->role == Role::delta);
}

std::string keyOf(const Reading& r)
{
    // Joins group, subgroup and name with a 0x1F byte into one string; subscriptions store these
    // keys and findChannel compares them.
    return r.group + '\x1f' + r.subgroup + '\x1f' + r.name;
}

ior_object* handOut(NodePtr node)
{
    // The caller now owns the node and gives it back through the release op; &base is the node's
    // address.
    return &node.release()->base;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

int64_t toValue(uint64_t sum, uint64_t divisor)
{
    // A divisor of 0 acts as 1 and the result is clamped; 2,500,999 µJ with divisor 1000 gives
    // 2500 mJ.
    const uint64_t scaled = sum / std::max<uint64_t>(divisor, 1);
    return static_cast<int64_t>(std::min<uint64_t>(scaled, std::numeric_limits<int64_t>::max()));
}

int64_t cumulativeValue(const Reading& r)
{
    uint64_t sum = 0;
    // Counters are summed before the single division, so 600 and 700 µJ give 1 mJ rather than 0
    // from dividing each.
    for (const auto& c : r.counters) sum = saturatingAdd(sum, c.value);
    return toValue(sum, r.divisor);
}

NodePtr channelNode(Reading reading, int64_t value)
{
    auto node = makeNode(Role::channel);
    // Channel nodes are always borrowed: they are freed with the array that holds them.
    node->owned = false;
    node->reading = std::move(reading);
    node->value = value;
    return node;
}

// A channel set (or sample, or delta) holding the given channel nodes.
NodePtr channelSet(Role role, std::vector<NodePtr> channels)
{
    auto set = makeNode(role);
    set->array = makeNode(Role::array);
    // The array is borrowed too, freed by the set's unique_ptr and lent out by opValueForKey.
    set->array->owned = false;
    set->array->items = std::move(channels);
    return set;
}

NodePtr clone(const Node& node)
{
    // Keeps each owned flag, so nested copies stay borrowed; callers mark the top node owned and
    // catch any throw.
    auto copy = makeNode(node.role);
    copy->owned = node.owned;
    copy->reading = node.reading;
    copy->value = node.value;
    copy->keys = node.keys;
    if (node.array) copy->array = clone(*node.array);
    for (const auto& item : node.items) copy->items.push_back(clone(*item));
    return copy;
}

Reading descriptor(const Reading& r)
{
    Reading d = r;
    // Group look-ups and deltas start from this, so a channel set never carries raw counters and
    // residencies start at 0.
    d.counters.clear();
    for (auto& s : d.states) s.residency = 0;
    return d;
}

const Node* findChannel(const Node& set, const std::string& key, int32_t format)
{
    // The first channel with the same key and format; a same-named channel of another format does
    // not match.
    for (const auto& item : set.array->items)
        if (item->reading.format == format && keyOf(item->reading) == key) return item.get();
    return nullptr;
}

// The change of one channel from `before` (absent: the channel is new) to `after`.
NodePtr deltaChannel(const Node* before, const Node& after)
{
    Reading r = descriptor(after.reading);
    int64_t value = 0;
    // A channel absent from `before` keeps value 0 and zero residencies, so a new channel reports
    // no change.
    if (r.format == IOR_FORMAT_SIMPLE && before) {
        uint64_t sum = 0;
        // Counters pair by id: before {a:100, b:50} and after {a:160, c:30} give 60 from a alone.
        for (const auto& c : after.reading.counters) {
            const auto old = std::find_if(before->reading.counters.begin(), before->reading.counters.end(),
                                          [&](const Counter& o) { return o.id == c.id; });
            if (old != before->reading.counters.end()) sum = saturatingAdd(sum, counterDelta(old->value, c.value, c.range));
        }
        value = toValue(sum, r.divisor);
    } else if (r.format == IOR_FORMAT_STATE && before) {
        // States pair by index up to the shorter list; extra states in `after` keep the 0 from
        // descriptor.
        for (size_t i = 0; i < r.states.size() && i < before->reading.states.size(); ++i) {
            int64_t change = 0;
            if (__builtin_sub_overflow(after.reading.states[i].residency, before->reading.states[i].residency, &change))
                change = 0;
            // Overflow, or a residency that went down (500 then 300), counts as 0 rather than a
            // negative change.
            r.states[i].residency = std::max<int64_t>(change, 0);
        }
    }
    return channelNode(std::move(r), value);
}

// --- operations table ---

void opRelease(ior_object* self)
{
    Node* node = asNode(self);
    // Borrowed nodes and foreign objects are ignored; the local unique_ptr deletes an owned node
    // with its array and channels.
    if (node && node->owned) NodePtr destroy(node);
}

ior_object* opMutableCopy(const ior_object* self)
{
    const Node* node = asNode(self);
    if (!isChannelSet(node)) return nullptr;
    try {
        auto copy = clone(*node);
        copy->owned = true;
        return handOut(std::move(copy));
    } catch (...) {
        return nullptr;
    }
}

const ior_object* opValueForKey(const ior_object* self, const char* key)
{
    const Node* node = asNode(self);
    // Only the channels key is answered; the array returned is borrowed and lives as long as self.
    if (!isChannelSet(node) || !key || std::string_view(key) != IOR_CHANNELS_KEY) return nullptr;
    return &node->array->base;
}

size_t opCount(const ior_object* self)
{
    const Node* node = asRole(self, Role::array);
    return node ? node->items.size() : 0;
}

const ior_object* opAt(const ior_object* self, size_t index)
{
    const Node* node = asRole(self, Role::array);
    return node && index < node->items.size() ? &node->items[index]->base : nullptr;
}

// Positional initialisation: the order must follow the members of ior_object_ops.
const ior_object_ops kOps = {opRelease, opMutableCopy, opValueForKey, opCount, opAt};

const char* text(const std::string& s)
{
    // An empty field reads as null, so a channel without a subgroup reports null instead of "".
    return s.empty() ? nullptr : s.c_str();
}

} // namespace
} // namespace tarvona::energy

using namespace tarvona::energy;

// A null subgroup matches every subgroup; the three numeric arguments are ignored. No match gives
// null rather than an empty set.
ior_object* IOReportCopyChannelsInGroup(const char* group, const char* subgroup, uint64_t, uint64_t, uint64_t)
{
    if (!group) return nullptr;
    try {
        std::vector<NodePtr> channels;
        for (const auto& r : offeredChannels())
            if (r.group == group && (!subgroup || r.subgroup == subgroup)) channels.push_back(channelNode(descriptor(r), 0));
        if (channels.empty()) return nullptr;
        return handOut(channelSet(Role::channels, std::move(channels)));
    } catch (...) {
        return nullptr;
    }
}

void IOReportMergeChannels(ior_object* into, const ior_object* from, const void*)
{
    Node* target = asRole(into, Role::channels);
    const Node* source = asRole(from, Role::channels);
    // Merging a set into itself is skipped, since pushing into the vector being iterated would
    // invalidate the loop.
    if (!target || !source || target == source) return;
    try {
        // Channels already present by key and format are not added twice; an exception leaves the
        // channels copied so far in place.
        for (const auto& item : source->array->items)
            if (!findChannel(*target, keyOf(item->reading), item->reading.format)) target->array->items.push_back(clone(*item));
    } catch (...) {
    }
}

ior_object* IOReportCreateSubscription(const void*, ior_object* desired, ior_object** subscribed, uint64_t, const void*)
{
    if (subscribed) *subscribed = nullptr;
    const Node* wanted = asRole(desired, Role::channels);
    if (!wanted || !subscribed || wanted->array->items.empty()) return nullptr;
    try {
        auto subscription = makeNode(Role::subscription);
        // The subscription keeps only keys, not formats, so a sample takes every read channel with
        // a subscribed key.
        for (const auto& item : wanted->array->items) subscription->keys.push_back(keyOf(item->reading));
        auto set = clone(*wanted);
        set->owned = true;
        *subscribed = handOut(std::move(set));
        return handOut(std::move(subscription));
    } catch (...) {
        if (*subscribed) opRelease(*subscribed);
        *subscribed = nullptr;
        return nullptr;
    }
}

ior_object* IOReportCreateSamples(const ior_object* subscription, const ior_object*, const void*)
{
    const Node* sub = asRole(subscription, Role::subscription);
    if (!sub) return nullptr;
    try {
        auto readings = readChannels();
        if (!readings) return nullptr;
        std::vector<NodePtr> channels;
        for (auto& r : *readings)
            if (std::find(sub->keys.begin(), sub->keys.end(), keyOf(r)) != sub->keys.end()) {
                // Samples keep full counters so the delta can diff each; the value is the
                // cumulative total, 0 for state channels.
                const int64_t value = r.format == IOR_FORMAT_SIMPLE ? cumulativeValue(r) : 0;
                channels.push_back(channelNode(std::move(r), value));
            }
        return handOut(channelSet(Role::sample, std::move(channels)));
    } catch (...) {
        return nullptr;
    }
}

ior_object* IOReportCreateSamplesDelta(const ior_object* a, const ior_object* b, const void*)
{
    const Node* before = asRole(a, Role::sample);
    const Node* after = asRole(b, Role::sample);
    if (!before || !after) return nullptr;
    try {
        std::vector<NodePtr> channels;
        // The delta follows `after`'s channels: ones gone since `before` are dropped, new ones
        // appear with no change.
        for (const auto& item : after->array->items)
            channels.push_back(deltaChannel(findChannel(*before, keyOf(item->reading), item->reading.format), *item));
        return handOut(channelSet(Role::delta, std::move(channels)));
    } catch (...) {
        return nullptr;
    }
}

const char* IOReportChannelGetGroup(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    return c ? text(c->reading.group) : nullptr;
}

const char* IOReportChannelGetSubGroup(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    return c ? text(c->reading.subgroup) : nullptr;
}

const char* IOReportChannelGetChannelName(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    return c ? text(c->reading.name) : nullptr;
}

const char* IOReportChannelGetUnitLabel(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    return c ? text(c->reading.unit) : nullptr;
}

int32_t IOReportChannelGetFormat(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    return c ? c->reading.format : 0;
}

int64_t IOReportSimpleGetIntegerValue(const ior_object* channel, int32_t* error)
{
    const Node* c = asRole(channel, Role::channel);
    const bool simple = c && c->reading.format == IOR_FORMAT_SIMPLE;
    // error is 0 for a simple channel and 1 otherwise; the value is cumulative in a sample and the
    // change in a delta.
    if (error) *error = simple ? 0 : 1;
    return simple ? c->value : 0;
}

int32_t IOReportStateGetCount(const ior_object* channel)
{
    const Node* c = asRole(channel, Role::channel);
    if (!c || c->reading.format != IOR_FORMAT_STATE) return 0;
    return static_cast<int32_t>(std::min<size_t>(c->reading.states.size(), std::numeric_limits<int32_t>::max()));
}

const char* IOReportStateGetNameForIndex(const ior_object* channel, int32_t index)
{
    const Node* c = asRole(channel, Role::channel);
    if (!c || c->reading.format != IOR_FORMAT_STATE || index < 0 || static_cast<size_t>(index) >= c->reading.states.size())
        return nullptr;
    const auto& name = c->reading.states[static_cast<size_t>(index)].name;
    return name ? name->c_str() : nullptr;
}

int64_t IOReportStateGetResidency(const ior_object* channel, int32_t index)
{
    const Node* c = asRole(channel, Role::channel);
    if (!c || c->reading.format != IOR_FORMAT_STATE || index < 0 || static_cast<size_t>(index) >= c->reading.states.size())
        return 0;
    // Cumulative in a sample, the change in a delta, 0 in a set from a group look-up.
    return c->reading.states[static_cast<size_t>(index)].residency;
}
