// Fixtures of the chunk-file test programs that want the test framework or
// the engine: a test with a temporary file of its own that must give back
// every block and file stream it took, and an engine session with the
// background-load state and queue a chunk file loads through.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "chunkfile/background_load.h"
#include "core/base/engine.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "platform/clock.h"
#include "platform/memory.h"

class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        unlink(path.c_str());
        blocks = KvlBlocksInUse();
        objects = ZemFileStreamObjectsAlive();
    }
    // Whatever a test switched on is switched off again before the counts
    // are checked.
    void TearDown() override {
        UseBudgetedStreams(false);
        ZemNetSimulateClear();
        KvlTestClockOff();
        KvlSetAllocFailAt(0);
        unlink(path.c_str());
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "memory left allocated";
        EXPECT_EQ(ZemFileStreamObjectsAlive(), objects);
    }
    std::string path;
    size_t blocks = 0;
    int32_t objects = 0;
};

struct LoadSession {
    EngineSession es{};
    LoadSession() {
        es.chunkLoadState = ChunkLoadStateNew();
        es.chunkLoadQueue = ChunkLoadQueueNew();
    }
    ~LoadSession() {
        ChunkLoadQueueFree(es.chunkLoadQueue);
        ChunkLoadStateFree(es.chunkLoadState);
    }
};
