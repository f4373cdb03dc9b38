#pragma once
// The phone column's models over a fake engine: a ready app on a fake port, a recording
// dispatcher in place of the registry, a manual clock and the toasts caught.
#include "ProjectFakes.h"

#include <mutex>

namespace pevra::phonetest {

using namespace pevra::projecttest;
using State = Session::State;

class PhoneFixture : public DispatchFixture {
protected:
    /// A model whose app is ready on a booted device.
    ProjectVM& live() {
        factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
        ProjectVM& vm = model();
        vm.start();
        port = factory->port(0);
        port->fakeState = int(State::ready);
        port->send(Session::Event::stateChanged(State::ready));
        pumpUntil([&] { return vm.status()->state() == State::ready; });
        return vm;
    }
    void clearRequests() {
        std::lock_guard g(lock);
        sent.clear();
    }
    /// The request as the menu meant it: without the addressing the model adds.
    static JSONValue bare(JSONValue r) {
        for (const char* k : {"screenshot", "tree", "project"}) r.erase(k);
        return r;
    }
};

}  // namespace pevra::phonetest
