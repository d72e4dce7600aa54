// A host for tests: fills a HostRecord with callbacks that record every call
// (which word, with what) in order, and answer what the test sets. Built only
// on snvapi.h, as a real host is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snvapi.h"

struct HostCall {
    int word;
    std::vector<intptr_t> args;
    std::string text; // the line of a text output, or a path
};

struct TestHost {
    HostRecord record{};
    std::vector<HostCall> calls;

    // Answers of the callbacks.
    int32_t eventPollAnswer = 0;
    MovieInstance *currentMovie = nullptr;
    int32_t movieFileHookAnswer = 0;
    int32_t menusAllowedAnswer = 1;
    int32_t waitServiceAnswer = 0;
    int32_t stageFocusAnswer = 1;
    int32_t accessAnswer = 0; // the access hook's bits: refused unless a test says otherwise
    // Annex folders offered when the provider word is set (see OfferAnnexFolders).
    std::vector<std::string> annexFolders;
    std::string downloadFolder;

    // Sets every word to its recording callback.
    TestHost();
    ~TestHost();
    // Only the given words are offered; every other word is 0.
    void OfferOnly(const std::vector<int> &words);
    void Withdraw(int word) { record.word[word] = 0; }
    void OfferAnnexFolders(const std::vector<std::string> &folders);

    int Count(int word) const;
    std::vector<int> Order() const;
    void Clear() { calls.clear(); }

    static TestHost *Current();
};
