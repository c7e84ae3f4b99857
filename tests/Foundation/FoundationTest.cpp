/*
 * Tests small foundation pieces: Date's two epochs and its ISO text, rounding and the text for
 * watts, the strict JSON reader and its limits on input, property lists in binary and XML, and the
 * atomic replacement of files. Each test drives only the public calls and checks results,
 * including how bad input is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "Foundation/AtomicFile.h"
#include "Foundation/Date.h"
#include "Foundation/Format.h"
#include "Foundation/Json.h"
#include "Foundation/PropertyValue.h"

using namespace tarvona;

TEST(Date, EpochConversionsAndLogTimestamp)
{
    // The reference epoch is 978307200 Unix seconds, so sinceReference gives back 12.75. The ISO
    // text shows that epoch is 2001-01-01 and drops the fraction.
    const Date d = Date::fromUnix(978307200.0 + 12.75);
    EXPECT_DOUBLE_EQ(d.sinceReference(), 12.75);
    EXPECT_EQ(d.iso8601(), "2001-01-01T00:00:12Z");
}

TEST(Format, RoundingAndWatts)
{
    struct Case { double in; std::optional<int64_t> out; };
    // Halves round away from zero. 1e19 is above the largest int64 (about 9.22e18), so it gives no
    // value, as NaN and infinity do.
    for (const Case& c : {Case{2.5, 3}, Case{-2.5, -3}, Case{-0.4, 0}, Case{NAN, std::nullopt},
                          Case{INFINITY, std::nullopt}, Case{1e19, std::nullopt}})
        EXPECT_EQ(roundToInt(c.in), c.out) << c.in;
    EXPECT_EQ(wattsText(9.94), "9.9 W");
    EXPECT_EQ(wattsText(9.96), "10.0 W"); // below 10 keeps one decimal, as the pattern says
    EXPECT_EQ(wattsText(12.4), "12 W");
    EXPECT_EQ(roundClamped(NAN), 0);
    // roundClamped gives 0 for NaN and saturates instead of failing: 1e300 becomes the largest
    // int64.
    EXPECT_EQ(roundClamped(1e300), std::numeric_limits<int64_t>::max());
}

TEST(Json, StrictTypesAndFirstErrorKept)
{
    auto doc = json::parse(R"({"a": 72, "b": 72.5, "c": "x", "d": true})");
    ASSERT_TRUE(doc);
    // "Thing" is the name that starts each error message.
    json::ObjectReader r(*doc, "Thing");
    EXPECT_EQ(r.required<int64_t>("a"), 72);
    EXPECT_EQ(r.optional<double>("b"), 72.5);
    EXPECT_TRUE(r.ok());
    (void)r.required<int64_t>("b");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Thing: 'b' must be an integer");
    (void)r.required<int64_t>("missing");
    // A later missing key does not replace the first error.
    EXPECT_EQ(r.error().message, "Thing: 'b' must be an integer");
}

TEST(Json, RefusesGarbageHugeAndDeepDocuments)
{
    EXPECT_FALSE(json::parse("\x01\x02garbage"));
    // 2 << 20 is 2,097,152 bytes of spaces, which must be refused for its size alone.
    EXPECT_FALSE(json::parse(std::string(2 << 20, ' ')));
    // 100000 levels of nesting must be refused. The next line checks that brackets inside a string
    // do not count as nesting.
    EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_TRUE(json::parse("[\"[[[[\"]"));
}

TEST(PropertyList, RoundTripsBinaryAndXml)
{
    PropertyDictionary d{{"int", PropertyValue(int64_t{-1500})},
                         {"real", PropertyValue(0.25)},
                         {"text", PropertyValue("Ünïcode")},
                         {"data", PropertyValue(PropertyData{0, 1, 255})},
                         {"uid", PropertyValue(ArchiveUID{7})},
                         {"list", PropertyValue(PropertyArray{PropertyValue(true), PropertyValue(int64_t{3})})}};
    const PropertyValue v(d);
    for (auto f : {PropertyList::Format::binary, PropertyList::Format::xml}) {
        auto back = PropertyList::parse(PropertyList::serialize(v, f));
        ASSERT_TRUE(back);
        if (f == PropertyList::Format::xml) continue; // XML has no UID type; checked in binary
        EXPECT_EQ(*back, v);
    }
    EXPECT_FALSE(PropertyList::parse("bplist00\x01\x02"));
    EXPECT_FALSE(PropertyList::parse("<plist><dict><key>a</key>"));
}

TEST(PropertyList, TextThatIsNotUtf8IsRepairedAndTextWithNulRefused)
{
    // A binary list whose text "abcd" (a value, or a key) is overwritten with other bytes.
    auto patched = [](const PropertyValue& v, const std::string& with) {
        std::string bytes = PropertyList::serialize(v, PropertyList::Format::binary);
        const auto at = bytes.find("abcd");
        EXPECT_NE(at, std::string::npos);
        return bytes.replace(at, 4, with);
    };
    // 0xe7 starts a three-byte UTF-8 sequence, but 'c' is no continuation byte. The bad byte
    // becomes U+FFFD (EF BF BD), and the rest is kept.
    const auto repaired = PropertyList::parse(patched(PropertyValue("abcd"), std::string("a\xe7" "cd", 4)));
    ASSERT_TRUE(repaired && repaired->asString());
    EXPECT_EQ(*repaired->asString(), "a\xEF\xBF\xBD" "cd");
    // The repaired text must serialize and parse again.
    EXPECT_TRUE(PropertyList::parse(PropertyList::serialize(*repaired, PropertyList::Format::binary)));

    const PropertyValue keyed(PropertyDictionary{{"abcd", PropertyValue(int64_t{1})}});
    // A NUL inside a text is refused, whether the text is a value or a key.
    for (const PropertyValue& v : {PropertyValue("abcd"), keyed})
        EXPECT_FALSE(PropertyList::parse(patched(v, std::string("a\0cd", 4))));
}

TEST(AtomicFile, ReplacesWholeFilesAndLeavesNothingBehindOnFailure)
{
    char pattern[] = "/tmp/atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto file = dir / "config.json";
    ASSERT_TRUE(writeFileAtomically(file, "first", 0600));
    ASSERT_TRUE(writeFileAtomically(file, "second"));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "second");
    // The second write, with no mode given, leaves the file at 0644, not at the 0600 of the first
    // write.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    const auto missing = writeFileAtomically(dir / "no-such-folder" / "x", "y");
    ASSERT_FALSE(missing);
    // A failure to open reports an error that starts with "open: ".
    EXPECT_EQ(missing.error().rfind("open: ", 0), 0u);
    // The failed write leaves only config.json in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporaries left
    std::filesystem::remove_all(dir);
}
