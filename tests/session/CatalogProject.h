#pragma once
// The UIKit fixture (or another app fixture, by name) as a git repository in a private home, with
// one "iPhone 16" in the stand-in device set: what the session tests that run an app start from.
#include <memory>
#include <string>

#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include "session/Session.h"

struct CatalogProject {
    pevra::testkit::StandinHome home;
    pevra::testkit::DeviceSet devices;
    std::string folder;
    std::string items = folder + "/UIKitCatalog/ItemsViewController.swift";
    std::string controls = folder + "/UIKitCatalog/ControlsViewController.swift";

    explicit CatalogProject(const std::string& fixture = "UIKitCatalog") : folder(home.home() + "/" + fixture) {
        pevra::testkit::copyFixtureRepository(fixture, folder);
        devices.add("iPhone 16");
    }
    /// A session on the project with the real runtime library.
    std::shared_ptr<pevra::Session> session() const {
        return pevra::Session::create(
            pevra::Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)));
    }
};
