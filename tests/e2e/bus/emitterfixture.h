// Fixture for the signal tests: the test emitter program on a private bus, and a subscribed client.
#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "boardfixture.h"

namespace qn::e2e {

class EmitterFixture : public BoardFixture {
 protected:
  // Starts qn-test-emitter with bursts of perThread signals from each of threads threads.
  ChildProcess& StartEmitter(int threads, int perThread,
                             std::map<std::string, std::string> env = {}) {
    ChildProcess& emitter = StartProgram(
        QN_TEST_EMITTER, {{std::to_string(threads), std::to_string(perThread)}, false, env});
    EXPECT_TRUE(emitter.WaitForStderrLine("ready"));
    EXPECT_TRUE(client->WaitForName(kHidName));
    return emitter;
  }

  void SubscribeToHid() {
    client->Subscribe(std::string("type='signal',interface='") + kHidInterface + "'");
    client->NameOwner(kHidName);  // a round trip: the match is in place
  }
};

}  // namespace qn::e2e
