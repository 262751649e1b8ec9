// Both packaged programs carry their application manifest as resource 1 of type RT_MANIFEST,
// read back through the loader's own resource calls, and the system's activation-context
// parser accepts it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "version/version.hpp"

namespace tintavo {
namespace {

namespace fs = std::filesystem;

// The manifest text, or "" when the program has none.
std::string manifest_of(const fs::path& program) {
    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return {};
    std::string text;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        if (HGLOBAL loaded = ::LoadResource(module, found)) {
            const auto* bytes = static_cast<const char*>(::LockResource(loaded));
            if (bytes) text.assign(bytes, ::SizeofResource(module, found));
        }
    }
    ::FreeLibrary(module);
    return text;
}

// Spaces and line ends folded to one space, so that a check does not depend on the layout.
std::string folded(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

TEST(ProgramManifests, BothProgramsCarryTheirManifest) {
    const std::string version = std::string(VERSION) + "." + std::to_string(BUILD);
    for (const char* name : {"Tintavo", "TintavoUpdate"}) {
        SCOPED_TRACE(name);
        const fs::path program = fs::path(TINTAVO_PACKAGE_DIR) / (std::string(name) + ".exe");
        const std::string manifest = folded(manifest_of(program));
        ASSERT_FALSE(manifest.empty()) << program << " has no manifest resource";
        const std::string parts[] = {
            R"(<assemblyIdentity type="win32" name="Tintavo.)" + std::string(name) +
                R"(" version=")" + version + R"(")",
            R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
            // Windows 10 and 11
            R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
            R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
            R"(publicKeyToken="6595b64144ccf1df")",
            R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
            R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
        };
        for (const std::string& part : parts)
            EXPECT_NE(manifest.find(part), std::string::npos) << part;

        // The system reads it as a manifest, its Common Controls dependency found.
        ACTCTXW context{};
        context.cbSize = sizeof context;
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        const std::wstring source = program.wstring();
        context.lpSource = source.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(1);
        HANDLE activation = ::CreateActCtxW(&context);
        EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
        if (activation != INVALID_HANDLE_VALUE) ::ReleaseActCtx(activation);
    }
}

}  // namespace
}  // namespace tintavo
