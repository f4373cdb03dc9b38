// The project file of a new project: one app target over a synchronized source folder.
#include "support/Digest.h"
#include "xcode/ProjectTemplate.h"
#include "xcode/Signing.h"

namespace pevra::ProjectTemplate {

namespace {

// MD5 gives 16 bytes, or 32 hex digits, and the first 24 are kept because that is the length of
// Xcode's own object ids. Target "MyApp" with key "target" hashes "MyApptarget", so another target
// name gives other ids.
std::string objectID(const std::string& target, const char* key) {
    auto digest = Digest::md5(target + key);
    return Digest::hexUpper(digest.data(), digest.size()).substr(0, 24);
}

// One Writer is passed through the functions below and collects the whole file, so the order of
// calls is the order of the text. The tab count must not be negative, since the cast to size_t
// would turn it into a huge length.
struct Writer {
    std::string out;
    void line(int tabs, const std::string& text) {
        out.append(static_cast<size_t>(tabs), '\t');
        out += text;
        out += '\n';
    }
    void list(int tabs, const std::string& name, const std::vector<std::string>& elements) {
        line(tabs, name + " = (");
        for (const auto& e : elements) line(tabs + 1, e + ",");
        line(tabs, ");");
    }
};

std::string ref(const std::string& id, const std::string& comment) { return id + " /* " + comment + " */"; }

using Settings = std::vector<std::pair<std::string, std::string>>;

// Keys and values are written as they come, so a value with spaces, "$(" or a hyphen has to arrive
// with its quotes already on, as projectDebug does for -Onone.
void cfg(Writer& w, const std::string& id, const std::string& name, const Settings& settings) {
    w.line(2, ref(id, name) + " = {");
    w.line(3, "isa = XCBuildConfiguration;");
    w.line(3, "buildSettings = {");
    for (const auto& [key, value] : settings) w.line(4, key + " = " + value + ";");
    w.line(3, "};");
    w.line(3, "name = " + name + ";");
    w.line(2, "};");
}

// Both ids must be those of configurations written with cfg. Release is the one used when a build
// names no configuration.
void cfglist(Writer& w, const std::string& id, const std::string& debug, const std::string& release) {
    w.line(2, id + " = {");
    w.line(3, "isa = XCConfigurationList;");
    w.list(3, "buildConfigurations", {ref(debug, "Debug"), ref(release, "Release")});
    w.line(3, "defaultConfigurationIsVisible = 0;");
    w.line(3, "defaultConfigurationName = Release;");
    w.line(2, "};");
}

// The files list stays empty because the target takes its files from the synchronized folder. The
// id given here must also stand in the target's buildPhases, or the phase belongs to nothing.
void buildPhase(Writer& w, const std::string& id, const char* comment, const char* isa) {
    w.line(2, ref(id, comment) + " = {");
    w.line(3, std::string("isa = ") + isa + ";");
    w.line(3, "buildActionMask = 2147483647;");
    w.list(3, "files", {});
    w.line(3, "runOnlyForDeploymentPostprocessing = 0;");
    w.line(2, "};");
}

// The objects' ids, each derived from the target name and a fixed key, so a template always gives
// the same file.
struct IDs {
    explicit IDs(const std::string& T) : T(T) {}
    std::string id(const char* key) const { return objectID(T, key); }
    // T has to be declared before the ids: members are initialised in declaration order and id()
    // reads T, so moving it down would hash a string that isn't constructed yet.
    const std::string T;
    // Each key must differ from the others, since two equal keys would give two objects the same
    // id.
    const std::string syncgroup = id("syncgroup"), frameworks = id("frameworks"), maingroup = id("maingroup"),
                      products = id("products"), product = id("product"), target = id("target"), project = id("project"),
                      resources = id("resources"), sources = id("sources"), cfgProjDebug = id("cfgProjDebug"),
                      cfgProjRelease = id("cfgProjRelease"), cfgTgtDebug = id("cfgTgtDebug"),
                      cfgTgtRelease = id("cfgTgtRelease"), listProj = id("listProj"), listTgt = id("listTgt");
};

// The synchronized source folder, the main and products groups and the product's reference.
// Names are identifiers already; `qT` is the target name quoted when it is not a plain word.
void groups(Writer& w, const IDs& ids, const std::string& qT) {
    const std::string& T = ids.T;
    w.line(2, ref(ids.syncgroup, T) + " = {");
    w.line(3, "isa = PBXFileSystemSynchronizedRootGroup;");
    // The path is relative to the main group, which has no path of its own, so it leads to the
    // folder beside the .xcodeproj that create fills. Another name here would leave the target
    // without sources.
    w.line(3, "path = " + qT + ";");
    w.line(3, "sourceTree = \"<group>\";");
    w.line(2, "};");

    buildPhase(w, ids.frameworks, "Frameworks", "PBXFrameworksBuildPhase");

    w.line(2, ids.maingroup + " = {");
    w.line(3, "isa = PBXGroup;");
    w.list(3, "children", {ref(ids.syncgroup, T), ref(ids.products, "Products")});
    w.line(3, "sourceTree = \"<group>\";");
    w.line(2, "};");

    w.line(2, ref(ids.products, "Products") + " = {");
    w.line(3, "isa = PBXGroup;");
    w.list(3, "children", {ref(ids.product, T + ".app")});
    w.line(3, "name = Products;");
    w.line(3, "sourceTree = \"<group>\";");
    w.line(2, "};");

    // The product's path is looked up in the build output folder, not in the source tree.
    w.line(2, ref(ids.product, T + ".app") +
                  " = {isa = PBXFileReference; explicitFileType = wrapper.application; includeInIndex = 0; path = " +
                  Signing::quote(T + ".app") + "; sourceTree = BUILT_PRODUCTS_DIR; };");
}

// Ties the other objects together by id: settings through listTgt, the three phases, the source
// folder and the product. groups writes the Frameworks phase and pbxproj the other two; an id
// without its object would be a broken reference.
void nativeTarget(Writer& w, const IDs& ids, const std::string& qT) {
    const std::string& T = ids.T;
    w.line(2, ref(ids.target, T) + " = {");
    w.line(3, "isa = PBXNativeTarget;");
    w.line(3, "buildConfigurationList = " + ids.listTgt + ";");
    w.list(3, "buildPhases", {ref(ids.sources, "Sources"), ref(ids.frameworks, "Frameworks"), ref(ids.resources, "Resources")});
    w.list(3, "buildRules", {});
    w.list(3, "dependencies", {});
    // Makes the folder's files members of the target, so a source file added on disk needs no edit
    // of the project file.
    w.list(3, "fileSystemSynchronizedGroups", {ref(ids.syncgroup, T)});
    w.line(3, "name = " + qT + ";");
    w.list(3, "packageProductDependencies", {});
    w.line(3, "productName = " + qT + ";");
    w.line(3, "productReference = " + ref(ids.product, T + ".app") + ";");
    w.line(3, "productType = \"com.apple.product-type.application\";");
    w.line(2, "};");
}

void projectObject(Writer& w, const IDs& ids) {
    w.line(2, ref(ids.project, "Project object") + " = {");
    w.line(3, "isa = PBXProject;");
    w.line(3, "attributes = {");
    w.line(4, "BuildIndependentTargetsInParallel = 1;");
    w.line(4, "LastSwiftUpdateCheck = 1600;");
    w.line(4, "LastUpgradeCheck = 1600;");
    w.line(4, "TargetAttributes = {");
    w.line(5, ids.target + " = {");
    w.line(6, "CreatedOnToolsVersion = 16.0;");
    w.line(5, "};");
    w.line(4, "};");
    w.line(3, "};");
    w.line(3, "buildConfigurationList = " + ids.listProj + ";");
    w.line(3, "developmentRegion = en;");
    w.line(3, "hasScannedForEncodings = 0;");
    w.list(3, "knownRegions", {"en", "Base"});
    w.line(3, "mainGroup = " + ids.maingroup + ";");
    w.line(3, "minimizedProjectReferenceProxies = 1;");
    w.list(3, "packageReferences", {});
    // Has the same value as the objectVersion that pbxproj writes; change the two together.
    w.line(3, "preferredProjectObjectVersion = 77;");
    w.line(3, "productRefGroup = " + ref(ids.products, "Products") + ";");
    w.line(3, "projectDirPath = \"\";");
    w.line(3, "projectRoot = \"\";");
    w.list(3, "targets", {ref(ids.target, ids.T)});
    w.line(2, "};");
}

const Settings& projectCommon() {
    // Built once on first use and shared; projectDebug and projectRelease copy it before they
    // append, so neither changes the other's list.
    static const Settings common = {
        {"ALWAYS_SEARCH_USER_PATHS", "NO"}, {"CLANG_ENABLE_MODULES", "YES"}, {"CLANG_ENABLE_OBJC_ARC", "YES"},
        {"ENABLE_STRICT_OBJC_MSGSEND", "YES"}, {"GCC_NO_COMMON_BLOCKS", "YES"}, {"SDKROOT", "iphoneos"},
        {"SWIFT_VERSION", "5.0"},
    };
    return common;
}

Settings projectDebug() {
    Settings settings = projectCommon();
    // DEBUG is given twice because the preprocessor setting serves C-family code and the
    // compilation condition serves #if in Swift.
    settings.insert(settings.end(), {
                                        {"DEBUG_INFORMATION_FORMAT", "dwarf"},
                                        {"ENABLE_TESTABILITY", "YES"},
                                        {"GCC_OPTIMIZATION_LEVEL", "0"},
                                        {"GCC_PREPROCESSOR_DEFINITIONS", "\"DEBUG=1 $(inherited)\""},
                                        {"ONLY_ACTIVE_ARCH", "YES"},
                                        {"SWIFT_ACTIVE_COMPILATION_CONDITIONS", "\"DEBUG $(inherited)\""},
                                        {"SWIFT_OPTIMIZATION_LEVEL", "\"-Onone\""},
                                    });
    return settings;
}

Settings projectRelease() {
    Settings settings = projectCommon();
    settings.insert(settings.end(), {
                                        {"DEBUG_INFORMATION_FORMAT", "\"dwarf-with-dsym\""},
                                        {"ENABLE_NS_ASSERTIONS", "NO"},
                                        {"SWIFT_COMPILATION_MODE", "wholemodule"},
                                        {"VALIDATE_PRODUCT", "YES"},
                                    });
    return settings;
}

// The target's settings, the same for Debug and Release. The person's organisation id and
// deployment target are quoted when they are not plain words, so the file always parses.
Settings targetSettings(const Options& options, const std::string& T) {
    Settings settings = {
        {"ASSETCATALOG_COMPILER_APPICON_NAME", "AppIcon"},
        {"ASSETCATALOG_COMPILER_GLOBAL_ACCENT_COLOR_NAME", "AccentColor"},
        {"CODE_SIGN_STYLE", "Automatic"},
        {"CURRENT_PROJECT_VERSION", "1"},
        {"GENERATE_INFOPLIST_FILE", "YES"},
    };
    // These go in here and not at the end so that the keys stay in alphabetical order, since cfg
    // writes them in vector order.
    if (options.interface == Interface::uiKit) {
        settings.push_back({"INFOPLIST_KEY_UIApplicationSceneManifest_Generation", "YES"});
        settings.push_back({"INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents", "YES"});
    }
    // Target settings win over project settings of the same name, so for SDKROOT and
    // SWIFT_VERSION, set at both levels, these values decide.
    settings.insert(
        settings.end(),
        {
            {"INFOPLIST_KEY_UILaunchScreen_Generation", "YES"},
            {"INFOPLIST_KEY_UISupportedInterfaceOrientations",
             "\"UIInterfaceOrientationPortrait UIInterfaceOrientationLandscapeLeft UIInterfaceOrientationLandscapeRight\""},
            {"INFOPLIST_KEY_UISupportedInterfaceOrientations_iPad",
             "\"UIInterfaceOrientationPortrait UIInterfaceOrientationPortraitUpsideDown UIInterfaceOrientationLandscapeLeft "
             "UIInterfaceOrientationLandscapeRight\""},
            {"IPHONEOS_DEPLOYMENT_TARGET", Signing::quote(options.deploymentTarget)},
            {"LD_RUNPATH_SEARCH_PATHS", "\"$(inherited) @executable_path/Frameworks\""},
            {"MARKETING_VERSION", "1.0"},
            {"PRODUCT_BUNDLE_IDENTIFIER", Signing::quote(options.organizationID + "." + T)},
            {"PRODUCT_NAME", "\"$(TARGET_NAME)\""},
            {"SDKROOT", "iphoneos"},
            {"SWIFT_EMIT_LOC_STRINGS", "YES"},
            {"SWIFT_VERSION", "5.0"},
            {"TARGETED_DEVICE_FAMILY", "\"1,2\""},
        });
    return settings;
}

void configurations(Writer& w, const IDs& ids, const Options& options) {
    // The names Debug and Release each occur twice below, once for the project and once for the
    // target; separate ids keep the pairs apart, and each list must get its own pair.
    const Settings target = targetSettings(options, ids.T);
    cfg(w, ids.cfgProjDebug, "Debug", projectDebug());
    cfg(w, ids.cfgProjRelease, "Release", projectRelease());
    cfg(w, ids.cfgTgtDebug, "Debug", target);
    cfg(w, ids.cfgTgtRelease, "Release", target);
    cfglist(w, ids.listProj, ids.cfgProjDebug, ids.cfgProjRelease);
    cfglist(w, ids.listTgt, ids.cfgTgtDebug, ids.cfgTgtRelease);
}

}  // namespace

std::string pbxproj(const Options& options, const std::string& T) {
    const IDs ids(T);
    // The quoted form is for values; ids and comments take T itself, because quotes would change
    // the hashed text.
    const std::string qT = Signing::quote(T);
    Writer w;
    w.line(0, "// !$*UTF8*$!");
    w.line(0, "{");
    w.line(1, "archiveVersion = 1;");
    w.line(1, "classes = {");
    w.line(1, "};");
    w.line(1, "objectVersion = 77;");
    // Order among the objects carries no meaning, since a reader starts at rootObject and follows
    // ids to the project, the target, its phases and the product. The calls up to the closing
    // brace write at two tabs, inside this dictionary, and an object that is referred to must be
    // written by one of them.
    w.line(1, "objects = {");
    groups(w, ids, qT);
    nativeTarget(w, ids, qT);
    projectObject(w, ids);
    buildPhase(w, ids.resources, "Resources", "PBXResourcesBuildPhase");
    buildPhase(w, ids.sources, "Sources", "PBXSourcesBuildPhase");
    configurations(w, ids, options);
    w.line(1, "};");
    w.line(1, "rootObject = " + ref(ids.project, "Project object") + ";");
    w.line(0, "}");
    return w.out;
}

}  // namespace pevra::ProjectTemplate
