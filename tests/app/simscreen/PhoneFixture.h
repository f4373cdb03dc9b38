#pragma once
// The phone column's models over a fake engine: a ready app on a fake port, a recording
// dispatcher in place of the registry, a manual clock and the toasts caught.
#include "ProjectFakes.h"

#include <mutex>

namespace pevra::phonetest {

using namespace pevra::projecttest;
using State = Session::State;

class PhoneFixture : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        saved = ProjectVM::dispatch();
        ProjectVM::dispatch() = [this](SessionRegistry&, const JSONValue& request) {
            std::function<JSONValue(const JSONValue&)> answer;
            {
                std::lock_guard g(lock);
                sent.push_back(request);
                answer = reply;
            }
            return answer ? answer(request) : JSONValue{{"ok", true}};
        };
    }
    void TearDown() override {
        ProjectFixture::TearDown();
        ProjectVM::dispatch() = saved;
    }
    /// A model whose app is ready on a booted device.
    ProjectVM& live() {
        factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
        ProjectVM& vm = model();
        vm.start();
        port = factory->port(0);
        port->fakeState = int(State::ready);
        port->send(Session::Event::stateChanged(State::ready));
        pumpUntil([&] { return vm.state() == State::ready; });
        return vm;
    }
    std::vector<JSONValue> requests() {
        std::lock_guard g(lock);
        return sent;
    }
    void clearRequests() {
        std::lock_guard g(lock);
        sent.clear();
    }
    /// Waits until `n` requests were sent and their replies reached the GUI thread.
    void settle(size_t n) {
        pumpUntil([&] { return requests().size() >= n; });
        pumpUntil([] { return false; }, 0.15);
    }
    /// The request as the menu meant it: without the addressing the model adds.
    static JSONValue bare(JSONValue r) {
        for (const char* k : {"screenshot", "tree", "project"}) r.erase(k);
        return r;
    }

    ProjectVM::Dispatch saved;
    std::mutex lock;
    std::vector<JSONValue> sent;
    std::function<JSONValue(const JSONValue&)> reply;
    std::shared_ptr<FakePort> port;
};

}  // namespace pevra::phonetest
