// Our own declarations of the WebView2 interfaces that the control panel's window shell calls
// and the event handlers it implements, in the form of winrt_abi.hpp: plain function tables
// reached through an interface pointer whose first word is the table's address. The real
// runtime's objects and the tests' fakes are both reached through these tables.
//
// Slot numbers are fixed by the runtime; each table's layout is checked at compile time below.
// Unused slots that come before a used one are declared as placeholders.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/winrt_abi.hpp"

namespace tintavo::abi::webview2 {

// RECT and COREWEBVIEW2_COLOR as the runtime lays them out. A RECT parameter is by value: on
// Windows x64 that is a pointer to a copy, which the compiler makes from this declaration.
struct Rect {
    std::int32_t left;
    std::int32_t top;
    // Right and bottom are edges, not sizes, and lie just outside the area: a client area of 800
    // by 600 is {0, 0, 800, 600}.
    std::int32_t right;
    std::int32_t bottom;
};
// The order of the bytes is part of the contract, alpha first. Code that fills it by position must
// write {255, r, g, b}, not {r, g, b, 255}.
struct Color {
    std::uint8_t A;  // 0 or 255 only
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
};
// Filled in by an add_ call and handed back to the matching remove_ call. It means something only
// if the add_ call succeeded, and only for the event it came from.
struct EventToken {
    std::int64_t value;  // passed by value to the remove_ slots
};
using Text = char16_t*;  // LPWSTR out: allocated by the runtime, freed with CoTaskMemFree

// Pages of other origins may not load anything from the mapped folder, while the pages on the
// virtual host itself may. This is the value the panel's mapping uses.
inline constexpr std::int32_t HOST_ACCESS_DENY = 0;  // COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND
// Pages of other origins may load from the folder too.
inline constexpr std::int32_t HOST_ACCESS_ALLOW = 1;
// In between: another origin may use the files as plain subresources such as images, but its CORS
// requests, for example with fetch, are refused.
inline constexpr std::int32_t HOST_ACCESS_DENY_CORS = 2;

// The top bit marks a failure, so the value is negative as a signed number and a test for less
// than zero finds it. The 7 is the Win32 facility and the low 16 bits are the system error, here
// 2.
inline constexpr HRESULT HR_FILE_NOT_FOUND = hresult(0x80070002u);   // no runtime
// Built like the one above, with system error 5.
inline constexpr HRESULT HR_ACCESS_DENIED = hresult(0x80070005u);    // user data folder
// The web view needs a single-threaded apartment, and a thread's apartment kind cannot be changed
// while COM stays initialised on it.
inline constexpr HRESULT HR_CHANGED_MODE = hresult(0x80010106u);     // COM initialised as MTA
// COM must be initialised on the UI thread before the environment is asked for.
inline constexpr HRESULT HR_NOT_INITIALIZED = hresult(0x800401F0u);  // no COM on the thread

// ---- identifiers ------------------------------------------------------------------------------

inline constexpr std::string_view IID_ENVIRONMENT_COMPLETED =
    "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d";
// These texts are compared by value, so a wrong digit compiles without complaint. It would show
// only at run time, as an interface that the runtime says it does not have.
inline constexpr std::string_view IID_ENVIRONMENT = "b96d755e-0319-4e92-a296-23436f46a1fc";
// For the handlers we implement, the identifier is the one the handler object is made with and
// must answer to when the runtime queries it.
inline constexpr std::string_view IID_CONTROLLER_COMPLETED = "6c4819f3-c9b7-4260-8127-c9f5bde7f68c";
inline constexpr std::string_view IID_CONTROLLER = "4d00c0d1-9434-4eb6-8078-8697a560334f";
// Asked for only to set the background colour; the set-up goes on without it.
inline constexpr std::string_view IID_CONTROLLER2 = "c979903e-d4ca-4228-92eb-47ee3fa96eab";
inline constexpr std::string_view IID_WEBVIEW = "76eceacb-0462-4d94-ac83-423a6793775e";
// Required: without this interface there is no folder mapping, and the set-up gives up on the web
// view.
inline constexpr std::string_view IID_WEBVIEW_3 = "a0d6df20-3b92-416d-aa0c-437a9c727857";
inline constexpr std::string_view IID_SETTINGS = "e562e4f0-d7fa-43ac-8d71-c05150499f00";
// Optional: without it the page's drag messages move the window.
inline constexpr std::string_view IID_SETTINGS9 = "0528a73b-e92d-49f4-927a-e547dddaa37d";
inline constexpr std::string_view IID_WEB_MESSAGE_HANDLER = "57213f19-00e6-49fa-8e07-898ea01ecbd2";
inline constexpr std::string_view IID_WEB_MESSAGE_ARGS = "0f99a40c-e962-4207-9e92-e3d542eff849";
inline constexpr std::string_view IID_NAVIGATION_HANDLER = "9adbe429-f36d-432b-9ddc-f8881fbd76e3";
inline constexpr std::string_view IID_NAVIGATION_ARGS = "5b495469-e119-438a-9b18-7604f25f2e49";
inline constexpr std::string_view IID_NEW_WINDOW_HANDLER = "d4c185fe-c81c-4989-97af-2d3fa7ab5651";
inline constexpr std::string_view IID_NEW_WINDOW_ARGS = "34acb11c-fc37-4418-9132-f9c21d1eafb9";

// ---- interfaces -------------------------------------------------------------------------------

#define TINTAVO_WV2_INTERFACE(Name) \
    struct Name##Vtbl;              \
    struct Name {                   \
        using Vtbl = Name##Vtbl;    \
        const Name##Vtbl* vtbl;     \
    }

// Each of these lines defines a struct holding one table pointer and only declares the table's
// type, so the tables below can name one another's interfaces in whatever order they come.
TINTAVO_WV2_INTERFACE(ICoreWebView2Environment);
TINTAVO_WV2_INTERFACE(ICoreWebView2Controller);
// Unrelated to ICoreWebView2Controller as far as C++ can tell. A pointer of this type has to come
// from a query on the object, not from a cast, because an older runtime's table ends before the
// added slots.
TINTAVO_WV2_INTERFACE(ICoreWebView2Controller2);
TINTAVO_WV2_INTERFACE(ICoreWebView2);
// Reached by a query on the ICoreWebView2 object, under the same rule as the second controller
// interface.
TINTAVO_WV2_INTERFACE(ICoreWebView2_3);
TINTAVO_WV2_INTERFACE(ICoreWebView2Settings);
TINTAVO_WV2_INTERFACE(ICoreWebView2Settings9);
TINTAVO_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs);
TINTAVO_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs);
TINTAVO_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs);
// From here on the direction turns round: these five are implemented by the program and called by
// the runtime.
TINTAVO_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
TINTAVO_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
TINTAVO_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler);
TINTAVO_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler);
TINTAVO_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler);
#undef TINTAVO_WV2_INTERFACE

using Unused = abi::Unused;
using UnknownSlots = abi::UnknownSlots;

// An event handler: IUnknown, then Invoke(arguments...).
template <class... Args>
struct HandlerSlots {
    // The three IUnknown functions, QueryInterface, AddRef and Release, fill slots 0 to 2, which
    // puts Invoke at 3.
    UnknownSlots unknown;
    // The first argument is the handler object itself, passed explicitly because these are plain
    // functions and not C++ methods. The result goes back to the runtime.
    HRESULT(TINTAVO_STDCALL* Invoke)(void* self, Args... args);  // 3
};
// The empty struct gives the declared table name a definition without adding a slot. Completion
// handlers receive the result first and the new object second; the object is of use only when the
// result is not negative.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl
    : HandlerSlots<HRESULT, ICoreWebView2Environment*> {};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl
    : HandlerSlots<HRESULT, ICoreWebView2Controller*> {};
// Event handlers receive the sender first and the event's arguments second, unlike the completion
// handlers above, whose first argument is a result.
struct ICoreWebView2WebMessageReceivedEventHandlerVtbl
    : HandlerSlots<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*> {};
struct ICoreWebView2NavigationStartingEventHandlerVtbl
    : HandlerSlots<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*> {};
struct ICoreWebView2NewWindowRequestedEventHandlerVtbl
    : HandlerSlots<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*> {};

// Cut off after the one slot that is called, so its size says nothing about the real table, which
// goes on.
struct ICoreWebView2EnvironmentVtbl {
    UnknownSlots unknown;
    // Returns as soon as the request is accepted or refused. The controller, or the reason for its
    // failure, comes through the handler.
    HRESULT(TINTAVO_STDCALL* CreateCoreWebView2Controller)
    (void* self, WindowHandle parent,
     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);  // 3
};

// Kept apart from the interface's own table so that the second controller interface can begin with
// the same slots under the same numbers.
struct ControllerSlots {
    UnknownSlots unknown;
    // A placeholder has no usable signature, but it takes up one pointer, so removing it would
    // shift the slots after it and make calls land on the wrong function.
    Unused get_IsVisible;                                                             // 3
    HRESULT(TINTAVO_STDCALL* put_IsVisible)(void* self, Bool32 visible);              // 4
    Unused get_Bounds;                                                                // 5
    HRESULT(TINTAVO_STDCALL* put_Bounds)(void* self, Rect bounds);                    // 6
    // Both ends count: 22 - 7 + 1 = 16 slots.
    Unused unused_7_22[16];                                                           // 7-22
    // Called when the parent window moves, because the web view does not learn of that by itself
    // and would leave its pop-ups at the old place.
    HRESULT(TINTAVO_STDCALL* NotifyParentWindowPositionChanged)(void* self);          // 23
    // Shuts the web view down. Releasing the last reference is a separate step that comes after
    // it.
    HRESULT(TINTAVO_STDCALL* Close)(void* self);                                      // 24
    // The returned pointer carries a reference that the caller has to release, as COM asks of out
    // parameters.
    HRESULT(TINTAVO_STDCALL* get_CoreWebView2)(void* self, ICoreWebView2** webview);  // 25
};
struct ICoreWebView2ControllerVtbl : ControllerSlots {};
// The shared slots are the first member, so they keep numbers 0 to 25 and the added ones follow at
// 26.
struct ICoreWebView2Controller2Vtbl {
    ControllerSlots controller;
    Unused get_DefaultBackgroundColor;                                              // 26
    HRESULT(TINTAVO_STDCALL* put_DefaultBackgroundColor)(void* self, Color color);  // 27
};

// Declared to the interface's last slot, 60, although the last one called is 45: the third
// interface continues right after it, and its numbers depend on this length.
struct WebViewSlots {
    UnknownSlots unknown;
    HRESULT(TINTAVO_STDCALL* get_Settings)(void* self, ICoreWebView2Settings** settings);  // 3
    Unused get_Source;                                                                     // 4
    // Only starts the navigation; NavigationStarting is raised for it as for one begun by the
    // page.
    HRESULT(TINTAVO_STDCALL* Navigate)(void* self, WideText uri);                          // 5
    Unused NavigateToString;                                                               // 6
    HRESULT(TINTAVO_STDCALL* add_NavigationStarting)
    (void* self, ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token);  // 7
    HRESULT(TINTAVO_STDCALL* remove_NavigationStarting)(void* self, EventToken token);      // 8
    // 31 - 9 + 1 = 23 slots.
    Unused unused_9_31[23];                                                                 // 9-31
    // The text must be valid JSON, as the page receives the parsed value and not the string.
    HRESULT(TINTAVO_STDCALL* PostWebMessageAsJson)(void* self, WideText json);              // 32
    Unused PostWebMessageAsString;                                                          // 33
    HRESULT(TINTAVO_STDCALL* add_WebMessageReceived)
    (void* self, ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token);  // 34
    HRESULT(TINTAVO_STDCALL* remove_WebMessageReceived)(void* self, EventToken token);      // 35
    // 43 - 36 + 1 = 8 slots.
    Unused unused_36_43[8];                                                                 // 36-43
    HRESULT(TINTAVO_STDCALL* add_NewWindowRequested)
    (void* self, ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token);  // 44
    HRESULT(TINTAVO_STDCALL* remove_NewWindowRequested)(void* self, EventToken token);      // 45
    // 60 - 46 + 1 = 15 slots, which bring the table to 61.
    Unused unused_46_60[15];                                                                // 46-60
};
struct ICoreWebView2Vtbl : WebViewSlots {};
struct ICoreWebView2_3Vtbl {
    WebViewSlots webview;
    // Seven slots of the second interface, 61 to 67, and three of the third, 68 to 70, make the
    // 10.
    Unused unused_61_70[10];  // ICoreWebView2_2 61-67, then TrySuspend, Resume, get_IsSuspended
    // Takes both texts as UTF-16; the last argument is one of the HOST_ACCESS_ values above.
    HRESULT(TINTAVO_STDCALL* SetVirtualHostNameToFolderMapping)
    (void* self, WideText host, WideText folder, std::int32_t access);  // 71
    Unused ClearVirtualHostNameToFolderMapping;                         // 72
};

// The properties come in pairs from slot 3 on, the getter at an odd number and its setter at the
// next even one. Swapping the two would pass a plain value where the runtime expects an address to
// write to.
struct SettingsSlots {
    UnknownSlots unknown;
    Unused get_IsScriptEnabled;                                                             // 3
    // The panel's set-up does not call this one, which leaves scripts at the runtime's default,
    // on.
    HRESULT(TINTAVO_STDCALL* put_IsScriptEnabled)(void* self, Bool32 value);                // 4
    Unused get_IsWebMessageEnabled;                                                         // 5
    HRESULT(TINTAVO_STDCALL* put_IsWebMessageEnabled)(void* self, Bool32 value);            // 6
    Unused get_AreDefaultScriptDialogsEnabled;                                              // 7
    Unused put_AreDefaultScriptDialogsEnabled;                                              // 8
    Unused get_IsStatusBarEnabled;                                                          // 9
    HRESULT(TINTAVO_STDCALL* put_IsStatusBarEnabled)(void* self, Bool32 value);             // 10
    Unused get_AreDevToolsEnabled;                                                          // 11
    HRESULT(TINTAVO_STDCALL* put_AreDevToolsEnabled)(void* self, Bool32 value);             // 12
    Unused get_AreDefaultContextMenusEnabled;                                               // 13
    HRESULT(TINTAVO_STDCALL* put_AreDefaultContextMenusEnabled)(void* self, Bool32 value);  // 14
    Unused get_AreHostObjectsAllowed;                                                       // 15
    HRESULT(TINTAVO_STDCALL* put_AreHostObjectsAllowed)(void* self, Bool32 value);          // 16
    Unused get_IsZoomControlEnabled;                                                        // 17
    HRESULT(TINTAVO_STDCALL* put_IsZoomControlEnabled)(void* self, Bool32 value);           // 18
    Unused get_IsBuiltInErrorPageEnabled;                                                   // 19
    Unused put_IsBuiltInErrorPageEnabled;                                                   // 20
};
struct ICoreWebView2SettingsVtbl : SettingsSlots {};
// Repeats the base settings in front, then skips the versions in between, since every later
// settings interface extends the one before it.
struct ICoreWebView2Settings9Vtbl {
    SettingsSlots settings;
    // 36 - 21 + 1 = 16 slots.
    Unused unused_21_36[16];                     // Settings2 to Settings8
    Unused get_IsNonClientRegionSupportEnabled;  // 37
    HRESULT(TINTAVO_STDCALL* put_IsNonClientRegionSupportEnabled)(void* self, Bool32 value);  // 38
};

struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    UnknownSlots unknown;
    // The address of the document that sent the message, which is what decides whether it is
    // answered. The string belongs to the caller, as with the other Text results.
    HRESULT(TINTAVO_STDCALL* get_Source)(void* self, Text* source);          // 3
    // Gives JSON whatever the page posted, so a posted string arrives with its quotes.
    HRESULT(TINTAVO_STDCALL* get_WebMessageAsJson)(void* self, Text* json);  // 4
    Unused TryGetWebMessageAsString;                                         // 5
};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
    UnknownSlots unknown;
    HRESULT(TINTAVO_STDCALL* get_Uri)(void* self, Text* uri);                  // 3
    // Writes a 32-bit value, so the caller's variable must be a Bool32 and not a bool, which would
    // be too small.
    HRESULT(TINTAVO_STDCALL* get_IsUserInitiated)(void* self, Bool32* value);  // 4
    Unused get_IsRedirected;                                                   // 5
    Unused get_RequestHeaders;                                                 // 6
    Unused get_Cancel;                                                         // 7
    // Has to be called before the handler returns, because the navigation goes ahead afterwards.
    HRESULT(TINTAVO_STDCALL* put_Cancel)(void* self, Bool32 cancel);           // 8
    Unused get_NavigationId;                                                   // 9
};

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    UnknownSlots unknown;
    HRESULT(TINTAVO_STDCALL* get_Uri)(void* self, Text* uri);           // 3
    Unused put_NewWindow;                                               // 4
    Unused get_NewWindow;                                               // 5
    // Tells the runtime that the request has been dealt with; left unset, the runtime would open a
    // window of its own.
    HRESULT(TINTAVO_STDCALL* put_Handled)(void* self, Bool32 handled);  // 6
    Unused get_Handled;                                                 // 7
};

// The loader's two functions, looked up by their undecorated names.
using CreateEnvironmentFunction =
    HRESULT(TINTAVO_STDCALL*)(WideText browser_folder, WideText user_data_folder, void* options,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using AvailableVersionFunction = HRESULT(TINTAVO_STDCALL*)(WideText browser_folder, Text* version);

// ---- layout checks ---------------------------------------------------------------------------

#define TINTAVO_WV2_SLOT(Table, member, slot) \
    static_assert(offsetof(Table, member) == (slot) * sizeof(void*), #Table "::" #member)

// These checks compare byte offsets: slot 3 lies at 3 * 8 = 24 bytes in a 64-bit build. They catch
// a missing or extra slot, but not a wrong parameter list, which has to be compared by hand when a
// slot is added.
TINTAVO_WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl, Invoke, 3);
TINTAVO_WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl, Invoke, 3);
TINTAVO_WV2_SLOT(ICoreWebView2WebMessageReceivedEventHandlerVtbl, Invoke, 3);
TINTAVO_WV2_SLOT(ICoreWebView2NavigationStartingEventHandlerVtbl, Invoke, 3);
TINTAVO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventHandlerVtbl, Invoke, 3);
TINTAVO_WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
TINTAVO_WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
TINTAVO_WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
TINTAVO_WV2_SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged, 23);
TINTAVO_WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
TINTAVO_WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
// 26 shared slots, then the getter at 26, put this setter at 27.
TINTAVO_WV2_SLOT(ICoreWebView2Controller2Vtbl, put_DefaultBackgroundColor, 27);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, remove_NavigationStarting, 8);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsJson, 32);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, add_WebMessageReceived, 34);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, remove_WebMessageReceived, 35);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
TINTAVO_WV2_SLOT(ICoreWebView2Vtbl, remove_NewWindowRequested, 45);
// Guards the unused tail, which no check of a single slot would notice: slots 0 to 60 are 61.
static_assert(slot_count<ICoreWebView2Vtbl>() == 61);
// Follows from the count above: 61 + 10 placeholders = 71.
TINTAVO_WV2_SLOT(ICoreWebView2_3Vtbl, SetVirtualHostNameToFolderMapping, 71);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsScriptEnabled, 4);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsWebMessageEnabled, 6);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled, 10);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed, 16);
TINTAVO_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);
// Three IUnknown slots and nine pairs, 3 + 18 = 21, the base for the check on the ninth settings
// interface.
static_assert(slot_count<ICoreWebView2SettingsVtbl>() == 21);
// 21 base slots, 16 placeholders and the getter at 37 lead to 38.
TINTAVO_WV2_SLOT(ICoreWebView2Settings9Vtbl, put_IsNonClientRegionSupportEnabled, 38);
TINTAVO_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_Source, 3);
TINTAVO_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson, 4);
TINTAVO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
TINTAVO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_IsUserInitiated, 4);
TINTAVO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
TINTAVO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
TINTAVO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);
// The sizes matter because these structs are passed by value. On Windows x64 the 4-byte colour and
// the 8-byte token travel in a register, while the 16-byte rectangle goes by address, so a changed
// size could alter how the call is made.
static_assert(sizeof(Rect) == 16 && sizeof(Color) == 4 && sizeof(EventToken) == 8);

#undef TINTAVO_WV2_SLOT

}  // namespace tintavo::abi::webview2
