// The volume's file-side state over a fake name store: which translations the path cache keeps,
// and what the store is asked, with which rooted path.
#include "driver/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

using Outcome = StoragePath::Outcome;

// Answers `find` from one table of rooted paths and `create` from another (NameUnknown for the
// rest), and records every question as "find <path>", "create <path>" or "decode <path>".
class FakeNameStore : public NameStore {
public:
  StoragePath find(const std::u16string& path) override { return answer(existing, u"find ", path); }
  StoragePath create(const std::u16string& path) override { return answer(creatable, u"create ", path); }
  std::u16string decode(const std::u16string& path) override {
    asked.push_back(u"decode " + path);
    return u"plain of " + path;
  }
  std::vector<std::u16string> shownNames(const std::u16string& folder, const std::u16string& stored) override {
    asked.push_back(u"shown " + folder + u" " + stored);
    return {u"shown " + stored};
  }
  void initialise() override { ++initialised; }

  std::map<std::u16string, StoragePath> existing;
  std::map<std::u16string, StoragePath> creatable;
  std::vector<std::u16string> asked;
  int initialised = 0;

private:
  StoragePath answer(const std::map<std::u16string, StoragePath>& answers, const std::u16string& question,
                     const std::u16string& path) {
    asked.push_back(question + path);
    const auto found = answers.find(path);
    return found != answers.end() ? found->second : StoragePath{Outcome::NameUnknown, {}};
  }
};

class VolumeState : public ::testing::Test {
protected:
  VolumeState() {
    auto fake = std::make_unique<FakeNameStore>();
    names = fake.get();
    names->existing[u"S\\docs"] = {Outcome::Translated, u"S\\1"};
    // A plain item of an earlier build: a translation that depends on the folder's items.
    names->existing[u"S\\a*b"] = {Outcome::Translated, u"S\\a*b", 0, false};
    names->creatable[u"S\\new"] = {Outcome::Translated, u"S\\2"};
    volume = std::make_unique<Volume>(settings, std::move(fake), *factory);
  }

  // How often the store was asked `question` so far.
  long times(const std::u16string& question) const {
    return std::count(names->asked.begin(), names->asked.end(), question);
  }

  VolumeSettings settings{u"S", u"M", u"label", 0, {}};
  std::unique_ptr<EncryptorFactory> factory =
      buildEncryptorFactory(EncryptionMethod::AES_CTR_256, std::u16string(64, u'7'));
  FakeNameStore* names = nullptr; // owned by the volume
  std::unique_ptr<Volume> volume;
};

TEST_F(VolumeState, ATranslationIsKeptAndAMissIsAskedAgain) {
  for (int pass = 0; pass < 3; ++pass) {
    const StoragePath found = volume->findPath(u"\\docs");
    EXPECT_EQ(found.outcome, Outcome::Translated);
    EXPECT_EQ(found.path, u"S\\1");
    EXPECT_EQ(volume->findPath(u"\\missing").outcome, Outcome::NameUnknown);
  }
  EXPECT_EQ(times(u"find S\\docs"), 1);
  EXPECT_EQ(times(u"find S\\missing"), 3);
}

TEST_F(VolumeState, ATranslationThatDependsOnTheFolderIsLookedUpAfreshEachTime) {
  EXPECT_EQ(volume->findPath(u"\\a*b").path, u"S\\a*b");
  EXPECT_EQ(volume->findPath(u"\\a*b").path, u"S\\a*b");
  EXPECT_EQ(times(u"find S\\a*b"), 2);
}

TEST_F(VolumeState, ACreatedNameIsNumberedOnceThenFoundInTheCache) {
  EXPECT_EQ(volume->findPath(u"\\new").outcome, Outcome::NameUnknown);
  EXPECT_EQ(volume->createPath(u"\\new").path, u"S\\2");
  EXPECT_EQ(volume->findPath(u"\\new").path, u"S\\2");
  EXPECT_EQ(volume->createPath(u"\\new").path, u"S\\2");
  EXPECT_EQ(names->asked, (std::vector<std::u16string>{u"find S\\new", u"create S\\new"}));
}

TEST_F(VolumeState, ListedNamesComeFromTheStoreAndTheMountReachesTheStore) {
  EXPECT_EQ(volume->shownNames(u"S\\f", u"7"), std::vector<std::u16string>{u"shown 7"});
  EXPECT_EQ(names->asked, std::vector<std::u16string>{u"shown S\\f 7"});
  EXPECT_EQ(names->initialised, 0);
  volume->mounted();
  EXPECT_EQ(names->initialised, 1);
}

} // namespace
} // namespace norvex::daemon
