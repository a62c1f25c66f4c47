// The item tag's key derivation and form, against values computed apart from this code (HKDF and
// HMAC-SHA256 of RFC 5869 and RFC 2104 over the documented stream), and each covered value
// changing the tag.
#include "crypto/item_places.h"
#include "crypto/item_tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace norvex::daemon {
namespace {

// Lower-case hex of each byte, high nibble first, so 0x0A becomes "0a"; the expected values below
// are written in this form.
std::string hex(std::span<const unsigned char> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Copies each character as one byte, with no terminator.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The baseline every test starts from; fields not set here keep their defaults, which the change
// cases below must tag differently.
TaggedValues linkValues() {
  TaggedValues values;
  values.attributes = std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x00};
  values.folderId = std::vector<std::uint8_t>(16, 7);
  values.storedName = bytes("42");
  values.contents = bytes("IVIVIVIVtarget");
  return values;
}

// A fixed 32-byte drive key whose byte i is i.
SecretBytes driveKey() {
  SecretBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(i);
  }
  return key;
}

// The derived key and the baseline tag must equal fixed strings, so any change to the derivation,
// the order of the fields or their framing fails here.
TEST(ItemTagTest, KeyAndTagMatchAnIndependentComputation) {
  const SecretBytes key = deriveItemTagKey(driveKey());
  EXPECT_EQ(hex(key), "660b6a7eb93154210dc0d658062a638dcdd8016e1c7ceeaefe225fca58ceb91f");
  EXPECT_EQ(hex(itemTag(key, linkValues())), "b3e18805f44c9ede012c7518ef9b9e9cf92f25b89b12f46928a87eb3506487df");
}

// Each case changes one field of a fresh baseline copy and the tag must change, so a field the tag
// ignored fails its own case by name.
TEST(ItemTagTest, EveryCoveredValueChangesTheTag) {
  const SecretBytes key = deriveItemTagKey(driveKey());
  const ItemTag genuine = itemTag(key, linkValues());
  const struct {
    const char* what;
    std::function<void(TaggedValues&)> change;
  } cases[] = {
      {"kind", [](TaggedValues& v) { v.isFolder = true; }},
      {"attribute bits",
       [](TaggedValues& v) {
         v.attributes = std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0x00};
       }},
      {"attributes absent", [](TaggedValues& v) { v.attributes.reset(); }},
      {"descriptor present but empty", [](TaggedValues& v) { v.descriptor = std::vector<std::uint8_t>{}; }},
      {"own identity", [](TaggedValues& v) { v.ownId = std::vector<std::uint8_t>(16, 7); }},
      {"folder identity", [](TaggedValues& v) { v.folderId[15] ^= 1; }},
      {"stored name", [](TaggedValues& v) { v.storedName = bytes("43"); }},
      {"name moved into the folder identity",
       [](TaggedValues& v) {
         // The folder identity and the name still join to the same bytes, sixteen 7s then "42", so
         // the tag changes only if the boundary between the fields is covered too.
         v.folderId.push_back('4');
         v.storedName = bytes("2");
       }},
      {"link contents", [](TaggedValues& v) { v.contents->back() ^= 1; }},
      {"contents absent", [](TaggedValues& v) { v.contents.reset(); }},
  };
  for (const auto& c : cases) {
    TaggedValues values = linkValues();
    c.change(values);
    EXPECT_NE(itemTag(key, values), genuine) << c.what;
  }
  // Flipping one bit of the drive key must change the derived key and with it the tag.
  SecretBytes otherDrive = driveKey();
  otherDrive[0] ^= 1;
  EXPECT_NE(itemTag(deriveItemTagKey(otherDrive), linkValues()), genuine) << "another drive key";
  // The derivation must not hand back its input.
  EXPECT_NE(deriveItemTagKey(driveKey()), driveKey()) << "the tag key is not the drive key";
}

// tagMatches accepts a stored value holding the tag alone, or an itemTagSize value followed by the
// tag; it refuses the zeros alone, an empty value and a value one byte too long.
TEST(ItemTagTest, AStoredValueMatchesWhenItHoldsTheTagAloneOrBesideAnother) {
  const ItemTag tag = itemTag(deriveItemTagKey(driveKey()), linkValues());
  std::vector<std::uint8_t> stored(tag.begin(), tag.end());
  EXPECT_TRUE(tagMatches(stored, tag));
  std::vector<std::uint8_t> other(itemTagSize, 0);
  std::vector<std::uint8_t> both = other;
  both.insert(both.end(), tag.begin(), tag.end());
  EXPECT_TRUE(tagMatches(both, tag));
  EXPECT_FALSE(tagMatches(other, tag));
  EXPECT_FALSE(tagMatches({}, tag));
  stored.push_back(0);
  EXPECT_FALSE(tagMatches(stored, tag)) << "a value of another length";
}

// The form of an item with several names: its list of places, in its stored form (computed apart
// from this code), in place of its one place.
TEST(ItemTagTest, AnItemWithSeveralNamesIsTaggedWithItsListOfPlaces) {
  // Two places with different folder identities and names, encoded into the list that the tag then
  // covers.
  const SecretBytes key = deriveItemTagKey(driveKey());
  const std::vector<StoredPlace> places = {{std::vector<std::uint8_t>(16, 9), bytes("7")},
                                           {std::vector<std::uint8_t>(16, 7), bytes("42")}};
  const std::vector<std::uint8_t> list = encodePlaces(places);
  EXPECT_EQ(hex(list), "0200000010000000070707070707070707070707070707070200000034321000000009090909090909090909090909"
                       "0909090100000037");
  TaggedValues values = linkValues();
  values.places = list;
  const ItemTag tag = itemTag(key, values);
  EXPECT_EQ(hex(tag), "37a30164008c03776c8734088bb9ef1b1e1568eb9b179a8ff2e3b68c8133f1cd");
  // Setting places must give a tag unlike the one-name tag of the same values.
  EXPECT_NE(tag, itemTag(key, linkValues())) << "not the form of one name at one of the places";
  // Once places is set, changing the folder identity and the name leaves the tag unchanged, so in
  // this form those two fields are not covered.
  TaggedValues moved = values;
  moved.folderId.assign(16, 1);
  moved.storedName = bytes("99");
  EXPECT_EQ(itemTag(key, moved), tag) << "the list, not the one place, is what is covered";
  TaggedValues fewer = values;
  // A list with one place fewer must change the tag.
  fewer.places = encodePlaces({places[0]});
  EXPECT_NE(itemTag(key, fewer), tag);
}

// encodePlaces gives one form per set: order and repeats are ignored, so {b, a, c, a} encodes like
// {c, a, b}. Decoding returns the places sorted: c with its empty folder identity first, then a
// and b by name. An empty set decodes to an empty list, not to nothing.
TEST(ItemPlacesTest, OneSetHasOneStoredFormAndNothingElseReadsAsAList) {
  const StoredPlace a{{1, 2}, bytes("5")};
  const StoredPlace b{{1, 2}, bytes("6")};
  const StoredPlace c{{}, bytes("1")};
  EXPECT_EQ(encodePlaces({b, a, c, a}), encodePlaces({c, a, b}));
  const auto decoded = decodePlaces(encodePlaces({b, a, c}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (std::vector<StoredPlace>{c, a, b}));
  EXPECT_EQ(decodePlaces(encodePlaces({})), std::vector<StoredPlace>{});

  // Each malformed input below comes from a good two-place encoding or from single-place
  // encodings, and decodePlaces must refuse every one.
  const std::vector<std::uint8_t> good = encodePlaces({a, b});
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } bad[] = {
      {"empty", {}},
      {"cut short", {good.begin(), good.end() - 1}},
      {"a byte past the end",
       [&] {
         auto longer = good;
         longer.push_back(0);
         return longer;
       }()},
      {"a count larger than the places",
       [&] {
         auto more = good;
         // The first byte is the low byte of the count, so this claims three places where only two
         // follow.
         more[0] = 3;
         return more;
       }()},
      {"out of order",
       [&] {
         // Each single-place encoding starts with a four-byte count; skipping it leaves the
         // place's own bytes, which are joined after a count of 2 with b before a, against the
         // sorted order.
         auto swapped = encodePlaces({a});
         const auto second = encodePlaces({b});
         std::vector<std::uint8_t> list = {2, 0, 0, 0};
         list.insert(list.end(), second.begin() + 4, second.end());
         list.insert(list.end(), swapped.begin() + 4, swapped.end());
         return list;
       }()},
      {"the same place twice",
       [&] {
         // The same entry twice under a count of 2, which no set's encoding holds.
         const auto one = encodePlaces({a});
         std::vector<std::uint8_t> list = {2, 0, 0, 0};
         list.insert(list.end(), one.begin() + 4, one.end());
         list.insert(list.end(), one.begin() + 4, one.end());
         return list;
       }()},
      {"a length past the end", {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& row : bad) {
    EXPECT_FALSE(decodePlaces(row.bytes)) << row.what;
  }
}

} // namespace
} // namespace norvex::daemon
