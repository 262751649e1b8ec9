// Our own declarations of the COM and Windows Runtime interfaces that the composition layer
// calls and that its hand-built effect object answers. They are plain C-style function tables:
// an interface pointer is the address of a record whose first word is the table's address, and
// every function takes that pointer as its first argument. The real platform objects, the
// simulated compositor and the effect object are all reached through these same tables.
//
// Slot numbers are fixed by the platform; each table's layout is checked at compile time below.
// Unused slots that come before a used one are declared as placeholders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#if defined(_WIN32)
// COM methods on 32-bit Windows use __stdcall, where the callee removes the arguments from the
// stack, so a slot declared without it would leave the stack pointer wrong after the call. On
// 64-bit Windows the keyword has no effect. Elsewhere the macro is empty, so the same tables still
// compile there.
#define TINTAVO_STDCALL __stdcall
#else
#define TINTAVO_STDCALL
#endif

namespace tintavo::abi {

// Stand-ins with the platform's layout (checked against the real ones in the win32 backend).
using HRESULT = std::int32_t;
// Filled by parse_guid and passed by address in QueryInterface. The members add up to 4 + 2 + 2 +
// 8 = 16 bytes with no padding, which the last static_assert in this header pins down.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    // Single bytes in text order, so unlike the three numbers before it this part does not depend
    // on the machine's byte order.
    std::uint8_t Data4[8];
};
// Declared but not defined here: the pointer is an opaque handle that cannot be dereferenced by
// mistake. The characters are reached through WinRt::string_buffer, and a handle is made and given
// back through create_string and delete_string.
struct HSTRING__;
using HSTRING = HSTRING__*;
using Boolean = std::uint8_t;      // the Windows Runtime's one-byte boolean
using Bool32 = std::int32_t;       // Win32 BOOL
using WindowHandle = void*;        // HWND
using WideText = const char16_t*;  // LPCWSTR: UTF-16 on Windows whatever wchar_t is elsewhere

// Passed by value in put_Size and put_RelativeSizeAdjustment, so its size and member types are
// part of the calling convention and not just of memory layout: on 64-bit Windows an 8-byte struct
// travels in a single register.
struct Vector2 {
    float X;
    float Y;
};

// Failure codes have the top bit set and do not fit a signed 32-bit integer, so the cast wraps
// them to negative numbers: 0x80004005 becomes -2147467259. That is why a failure test is `code <
// 0`.
constexpr HRESULT hresult(std::uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT HR_OK = 0;
// A success code, although not zero: comparing a result with HR_OK alone would treat it as a
// failure. RoInitialize, for one, answers it when the thread is already initialized in the same
// mode.
inline constexpr HRESULT HR_FALSE = 1;
inline constexpr HRESULT HR_NOTIMPL = hresult(0x80004001u);
inline constexpr HRESULT HR_NOINTERFACE = hresult(0x80004002u);
inline constexpr HRESULT HR_POINTER = hresult(0x80004003u);
inline constexpr HRESULT HR_FAIL = hresult(0x80004005u);
inline constexpr HRESULT HR_UNEXPECTED = hresult(0x8000FFFFu);
// This code and HR_INVALIDARG are Win32 error numbers wrapped as HRESULTs: 0x80070000 plus the
// error, here 14 (0x0E), and 87 (0x57) in the next line.
inline constexpr HRESULT HR_OUTOFMEMORY = hresult(0x8007000Eu);
inline constexpr HRESULT HR_INVALIDARG = hresult(0x80070057u);
inline constexpr HRESULT HR_CLASSNOTREG = hresult(0x80040154u);
// TYPE_E_TYPEMISMATCH, which is a different code from DISP_E_TYPEMISMATCH.
inline constexpr HRESULT HR_TYPE_MISMATCH = hresult(0x80028CA0u);
inline constexpr HRESULT HR_OBJECT_CLOSED = hresult(0x80000013u);
inline constexpr HRESULT HR_WRONG_THREAD = hresult(0x8001010Eu);  // RPC_E_WRONG_THREAD

inline constexpr std::int32_t TRUST_BASE = 0;  // TrustLevel BaseTrust

// CompositionEffectFactoryLoadStatus
inline constexpr std::int32_t LOAD_SUCCESS = 0;
inline constexpr std::int32_t LOAD_TOO_COMPLEX = 1;
// Neither success nor failure yet: the status has to be read again later before the outcome is
// known.
inline constexpr std::int32_t LOAD_PENDING = 2;
// Negative, so the status must be read into a signed integer, as get_LoadStatus does.
inline constexpr std::int32_t LOAD_OTHER = -1;

// GRAPHICS_EFFECT_PROPERTY_MAPPING
inline constexpr std::int32_t MAPPING_UNKNOWN = 0;
// The effect property takes the value unchanged. The mapping is reported together with the
// property's index by GetNamedPropertyMapping.
inline constexpr std::int32_t MAPPING_DIRECT = 1;
inline constexpr std::int32_t MAPPING_COLORMATRIX_ALPHA_MODE = 8;

// Windows.Foundation.PropertyType
inline constexpr std::int32_t PROPERTY_EMPTY = 0;
inline constexpr std::int32_t PROPERTY_UINT32 = 5;
inline constexpr std::int32_t PROPERTY_BOOLEAN = 11;
// Array types are the element type plus 1024; Single is 8, hence 1032.
inline constexpr std::int32_t PROPERTY_SINGLE_ARRAY = 1032;

// DispatcherQueueOptions and its values.
struct DispatcherQueueOptions {
    // The caller fills this with sizeof(DispatcherQueueOptions), which is 12, before passing the
    // options on.
    std::uint32_t dwSize;
    std::int32_t threadType;
    std::int32_t apartmentType;
};
// The queue runs on the calling thread instead of a new one, so its work is only dispatched while
// that thread pumps messages.
inline constexpr std::int32_t DQTYPE_THREAD_CURRENT = 2;
// Leaves the thread's COM apartment as it is, for a thread that has already been initialized.
inline constexpr std::int32_t DQTAT_COM_NONE = 0;
inline constexpr std::int32_t DQTAT_COM_STA = 2;

// ---- identifiers ------------------------------------------------------------------------------

inline constexpr std::string_view IID_IUNKNOWN = "00000000-0000-0000-C000-000000000046";
inline constexpr std::string_view IID_IINSPECTABLE = "AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90";
// A marker interface without methods of its own: answering it tells COM that the object may be
// called directly from any apartment. No table beyond IUnknown's is needed for it.
inline constexpr std::string_view IID_IAGILE = "94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90";
inline constexpr std::string_view IID_IMARSHAL = "00000003-0000-0000-C000-000000000046";
inline constexpr std::string_view IID_ICOMPOSITOR = "B403CA50-7F8C-4E83-985F-CC45060036D8";
inline constexpr std::string_view IID_ICOMPOSITOR2 = "735081DC-5E24-45DA-A38F-E32CC349A9A0";
inline constexpr std::string_view IID_IDESKTOP = "29E691FA-4567-4DCA-B319-D0F207EB6807";
inline constexpr std::string_view IID_ICOMPOSITION_TARGET = "A1BEA8BA-D726-4663-8129-6B5E7927FFA6";
inline constexpr std::string_view IID_IGRAPHICS_EFFECT = "CB51C0CE-8FE6-4636-B202-861FAA07D8F3";
inline constexpr std::string_view IID_IGRAPHICS_SOURCE = "2D8F9DDC-4339-4EB9-9216-F9DEB75658A2";
inline constexpr std::string_view IID_ID2D_EFFECT = "2FC57384-A068-44D7-A331-30982FCF7177";
inline constexpr std::string_view IID_ISPRITE = "08E05581-1AD1-4F97-9757-402D76E4233B";
inline constexpr std::string_view IID_IVISUAL = "117E202D-A859-4C89-873B-C2AA566788E3";
inline constexpr std::string_view IID_IVISUAL2 = "3052B611-56C3-4C3E-8BF3-F6E1AD473F06";
inline constexpr std::string_view IID_IVISUAL3 = "30BE580D-F4B6-4AB7-80DD-3738CBAC9F2C";
inline constexpr std::string_view IID_IBRUSH = "AB0D7608-30C0-40E9-B568-B60A6BD1FB46";
inline constexpr std::string_view IID_PROPERTY_STATICS = "629BDBC8-D932-4FF4-96B9-8D96C5C1E858";
inline constexpr std::string_view IID_IPROPERTY_VALUE = "4BD682DD-7554-40E9-9A9B-82654EDE7E62";
inline constexpr std::string_view IID_SOURCE_PARAMETER_FACTORY =
    "B3D9F276-ABA3-4724-ACF3-D0397464DB1C";
inline constexpr std::string_view IID_SOURCE_PARAMETER = "858AB13A-3292-4E4E-B3BB-2B6C6544A6EE";
inline constexpr std::string_view IID_IDESKTOP_TARGET = "6329D6CA-3366-490E-9DB3-25312929AC51";
inline constexpr std::string_view IID_EFFECT_FACTORY = "BE5624AF-BA7E-4510-9850-41C0B4FF74DF";
inline constexpr std::string_view IID_EFFECT_BRUSH = "BF7F795E-83CC-44BF-A447-3E3C071789EC";
inline constexpr std::string_view IID_BACKDROP_BRUSH = "C5ACAE58-3898-499E-8D7F-224E91286A5D";
inline constexpr std::string_view IID_DISPATCHER_CONTROLLER =
    "22F34E66-50DB-4E36-A98D-61C01B384D20";
// Names an effect class, not an interface, so it belongs in the answer of GetEffectId and not in a
// QueryInterface call.
inline constexpr std::string_view CLSID_COLOR_MATRIX = "921F03D6-641C-47DF-852D-B4BB6153AE11";

namespace detail {
// Accepts both letter cases, so 'f' and 'F' both give 15. In a constant expression, reaching the
// throw is a compile error, so a mistyped identifier parsed at compile time stops the build; at
// run time it is an exception.
constexpr unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw std::invalid_argument("not a GUID");
}
// Shifts the value one hexadecimal digit left per character: "1F" gives 1, then 1 * 16 + 15 = 31.
// The index is not checked here; the caller must make sure that at + digits stays within the text.
// Sixteen digits are the most that fit the result.
constexpr std::uint64_t hex_field(std::string_view text, std::size_t at, std::size_t digits) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 16 + hex_digit(text[at + i]);
    return value;
}
}  // namespace detail

// Parses 8-4-4-4-12 hexadecimal text without braces: Data1 to Data3 as numbers, Data4 in the
// order of the text.
constexpr GUID parse_guid(std::string_view text) {
    // The length comes first because the || chain stops there for a wrong size, so the dash
    // positions are only read when they exist. 36 is 32 digits and 4 dashes; text in braces has 38
    // characters and is refused.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        throw std::invalid_argument("not a GUID");
    }
    GUID guid{};
    // The narrowing casts here and below lose nothing: 8 digits are exactly 32 bits, 4 digits 16
    // bits and 2 digits 8 bits.
    guid.Data1 = static_cast<std::uint32_t>(detail::hex_field(text, 0, 8));
    guid.Data2 = static_cast<std::uint16_t>(detail::hex_field(text, 9, 4));
    guid.Data3 = static_cast<std::uint16_t>(detail::hex_field(text, 14, 4));
    // The fourth group is read as two bytes, not as one 16-bit number, which a little-endian
    // machine would store swapped: "C000" must become 0xC0 followed by 0x00.
    guid.Data4[0] = static_cast<std::uint8_t>(detail::hex_field(text, 19, 2));
    guid.Data4[1] = static_cast<std::uint8_t>(detail::hex_field(text, 21, 2));
    for (std::size_t i = 0; i < 6; ++i) {
        // Fills Data4[2] to Data4[7]: i = 0 reads characters 24 and 25, i = 5 reads 34 and 35, the
        // last two of the text.
        guid.Data4[2 + i] = static_cast<std::uint8_t>(detail::hex_field(text, 24 + 2 * i, 2));
    }
    return guid;
}

// A slot the program never calls.
using Unused = HRESULT(TINTAVO_STDCALL*)(void* self);

// ---- base tables -----------------------------------------------------------------------------

struct UnknownSlots {
    // On success `out` holds a new reference that the caller must give back with Release. An
    // object that does not support `iid` answers HR_NOINTERFACE and sets `out` to null.
    HRESULT(TINTAVO_STDCALL* QueryInterface)(void* self, const GUID* iid, void** out);
    std::uint32_t(TINTAVO_STDCALL* AddRef)(void* self);
    // Gives the remaining count. After this call the caller must not use the reference it gave
    // back, whatever the number says; at 0 the object is gone.
    std::uint32_t(TINTAVO_STDCALL* Release)(void* self);
};

// Starts with the three IUnknown slots, so its own functions are slots 3 to 5 and an interface
// derived from it begins at slot 6. Interfaces built directly on UnknownSlots begin at slot 3.
struct InspectableSlots {
    UnknownSlots unknown;
    // The callee allocates the array with CoTaskMemAlloc and the caller frees it, so an
    // implementation must not hand out a static table.
    HRESULT(TINTAVO_STDCALL* GetIids)(void* self, std::uint32_t* count, GUID** iids);
    // The string handed out belongs to the caller, who deletes it.
    HRESULT(TINTAVO_STDCALL* GetRuntimeClassName)(void* self, HSTRING* name);
    HRESULT(TINTAVO_STDCALL* GetTrustLevel)(void* self, std::int32_t* level);
};

// Interface pointer types: a record holding the table's address.
#define TINTAVO_ABI_INTERFACE(Name, Table) \
    struct Name {                          \
        using Vtbl = Table;                \
        const Table* vtbl;                 \
    }

// Wraps the slots in a member so that calls have one form, object->vtbl->unknown.Release(object).
// For Windows Runtime tables the same function sits one level deeper, at
// vtbl->inspectable.unknown.
struct IUnknownVtbl {
    UnknownSlots unknown;
};
struct IInspectableVtbl {
    InspectableSlots inspectable;
};
// The macro makes unrelated record types with no inheritance between them, so the compiler
// converts no interface pointer into another. Moving from one interface of an object to another
// goes through QueryInterface, which also takes a reference.
TINTAVO_ABI_INTERFACE(IUnknown, IUnknownVtbl);
TINTAVO_ABI_INTERFACE(IInspectable, IInspectableVtbl);

// Interfaces with no slots of their own.
TINTAVO_ABI_INTERFACE(ICompositionBrush, IInspectableVtbl);
TINTAVO_ABI_INTERFACE(ICompositionBackdropBrush, IInspectableVtbl);
TINTAVO_ABI_INTERFACE(IGraphicsEffectSource, IInspectableVtbl);
TINTAVO_ABI_INTERFACE(IDispatcherQueueController, IInspectableVtbl);

// IMarshal: slots 3 to 8 (GetUnmarshalClass, GetMarshalSizeMax, MarshalInterface,
// UnmarshalInterface, ReleaseMarshalData, DisconnectObject) belong to the marshaler; the
// program only hands the interface out.
struct IMarshalVtbl {
    UnknownSlots unknown;
    // Six slots after the three of IUnknown, nine in all.
    Unused unused_3_8[6];
};
TINTAVO_ABI_INTERFACE(IMarshal, IMarshalVtbl);

// ---- Windows.Foundation ----------------------------------------------------------------------

struct IActivationFactoryVtbl {
    InspectableSlots inspectable;
    // Gives the new object as IInspectable with a reference the caller owns; the interface
    // actually wanted is then queried from it.
    HRESULT(TINTAVO_STDCALL* ActivateInstance)(void* self, IInspectable** instance);  // 6
};
TINTAVO_ABI_INTERFACE(IActivationFactory, IActivationFactoryVtbl);

// A factory that boxes plain values as objects; each result comes back as IInspectable and is
// queried for IPropertyValue to be read.
struct IPropertyValueStaticsVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* CreateEmpty)(void* self, IInspectable** value);  // 6
    // A gap must hold exactly last - first + 1 entries: 10 - 7 + 1 = 4 puts CreateUInt32 at slot
    // 11. One entry too few or too many would make every later call in the table run a different
    // function.
    Unused unused_7_10[4];
    HRESULT(TINTAVO_STDCALL* CreateUInt32)
    (void* self, std::uint32_t v, IInspectable** value);  // 11
    Unused unused_12_16[5];
    // Takes the one-byte Boolean, not the four-byte Bool32 of Win32 calls.
    HRESULT(TINTAVO_STDCALL* CreateBoolean)(void* self, Boolean v, IInspectable** value);  // 17
    Unused unused_18_32[15];
    // `count` is the number of floats, not of bytes.
    HRESULT(TINTAVO_STDCALL* CreateSingleArray)
    (void* self, std::uint32_t count, const float* values,
     IInspectable** value);  // 33
};
TINTAVO_ABI_INTERFACE(IPropertyValueStatics, IPropertyValueStaticsVtbl);

// IPropertyValue: every getter after get_IsNumericScalar writes through one out pointer, the
// array getters through a size and an array pointer (allocated by the callee with
// CoTaskMemAlloc, freed by the caller).
using ScalarGetter = HRESULT(TINTAVO_STDCALL*)(void* self, void* out);
using ArrayGetter = HRESULT(TINTAVO_STDCALL*)(void* self, std::uint32_t* count, void** values);

// Declared through to its last slot, 44. If an object of our own answers this interface, a shorter
// table would let a caller read past its end.
struct IPropertyValueVtbl {
    InspectableSlots inspectable;
    // Writes one of the PROPERTY_ values, which tells the caller which getter fits.
    HRESULT(TINTAVO_STDCALL* get_Type)(void* self, std::int32_t* type);           // 6
    HRESULT(TINTAVO_STDCALL* get_IsNumericScalar)(void* self, Boolean* numeric);  // 7
    ScalarGetter GetUInt8_to_GetUInt16[3];                                        // 8-10
    ScalarGetter GetInt32;                                                        // 11
    HRESULT(TINTAVO_STDCALL* GetUInt32)(void* self, std::uint32_t* v);            // 12
    // Covers Int64, UInt64, Single, Double and Char16 in that order, so the getter for a single
    // float is element 2, slot 15.
    ScalarGetter GetInt64_to_GetChar16[5];                                        // 13-17
    HRESULT(TINTAVO_STDCALL* GetBoolean)(void* self, Boolean* v);                 // 18
    ScalarGetter GetString_to_GetRect[7];                                         // 19-25
    ArrayGetter GetUInt8Array_to_GetUInt64Array[7];                               // 26-32
    // Typed apart from its neighbours, so callers get a float array without a cast; the slot has
    // the same size either way.
    HRESULT(TINTAVO_STDCALL* GetSingleArray)
    (void* self, std::uint32_t* count,
     float** values);                                // 33
    ArrayGetter GetDoubleArray_to_GetRectArray[11];  // 34-44
};
TINTAVO_ABI_INTERFACE(IPropertyValue, IPropertyValueVtbl);

// ---- Windows.Graphics.Effects ----------------------------------------------------------------

struct IGraphicsEffectVtbl {
    // The two name functions differ in ownership: get_Name gives a string the caller deletes,
    // while put_Name only lends one, so an implementation that keeps the name must make its own
    // copy.
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_Name)(void* self, HSTRING* name);  // 6
    HRESULT(TINTAVO_STDCALL* put_Name)(void* self, HSTRING name);   // 7
};
TINTAVO_ABI_INTERFACE(IGraphicsEffect, IGraphicsEffectVtbl);

// Built on IUnknown, not IInspectable, so its functions start at slot 3. Through it the compositor
// reads an effect description: which Direct2D effect it is, then its properties and sources by
// index.
struct IGraphicsEffectD2D1InteropVtbl {
    UnknownSlots unknown;
    HRESULT(TINTAVO_STDCALL* GetEffectId)(void* self, GUID* id);  // 3
    // Translates a property's name into the index GetProperty uses and the MAPPING_ value that
    // says how the value is to be applied.
    HRESULT(TINTAVO_STDCALL* GetNamedPropertyMapping)
    (void* self, WideText name, std::uint32_t* index,
     std::int32_t* mapping);                                                       // 4
    HRESULT(TINTAVO_STDCALL* GetPropertyCount)(void* self, std::uint32_t* count);  // 5
    // Valid indexes run from 0 to the GetPropertyCount answer minus 1. The value carries a
    // reference for the caller, so an implementation adds one before returning a stored object.
    HRESULT(TINTAVO_STDCALL* GetProperty)
    (void* self, std::uint32_t index,
     IPropertyValue** value);  // 6
    // Follows the same index and reference rules as GetProperty, with GetSourceCount as the limit.
    HRESULT(TINTAVO_STDCALL* GetSource)
    (void* self, std::uint32_t index,
     IGraphicsEffectSource** source);                                            // 7
    HRESULT(TINTAVO_STDCALL* GetSourceCount)(void* self, std::uint32_t* count);  // 8
};
TINTAVO_ABI_INTERFACE(IGraphicsEffectD2D1Interop, IGraphicsEffectD2D1InteropVtbl);

// ---- Windows.UI.Composition ------------------------------------------------------------------

struct IVisualVtbl;
struct ISpriteVisualVtbl;
struct ICompositionEffectFactoryVtbl;
struct ICompositionEffectBrushVtbl;
struct IDesktopWindowTargetVtbl;
struct ICompositionEffectSourceParameterVtbl;
// These records hold only the address of a table, so a declared but still undefined table is
// enough. That lets the tables below name each other's interfaces in any order; a table must be
// complete only where a slot is called.
TINTAVO_ABI_INTERFACE(IVisual, IVisualVtbl);
TINTAVO_ABI_INTERFACE(ISpriteVisual, ISpriteVisualVtbl);
TINTAVO_ABI_INTERFACE(ICompositionEffectFactory, ICompositionEffectFactoryVtbl);
TINTAVO_ABI_INTERFACE(ICompositionEffectBrush, ICompositionEffectBrushVtbl);
TINTAVO_ABI_INTERFACE(IDesktopWindowTarget, IDesktopWindowTargetVtbl);
TINTAVO_ABI_INTERFACE(ICompositionEffectSourceParameter, ICompositionEffectSourceParameterVtbl);

struct ICompositorVtbl {
    InspectableSlots inspectable;
    Unused unused_6_10[5];
    // A successful return does not mean that the effect is usable: the factory reports that
    // separately through get_LoadStatus and get_ExtendedError.
    HRESULT(TINTAVO_STDCALL* CreateEffectFactory)
    (void* self, IGraphicsEffect* effect,
     ICompositionEffectFactory** factory);  // 11
    Unused unused_12_21[10];
    HRESULT(TINTAVO_STDCALL* CreateSpriteVisual)(void* self, ISpriteVisual** visual);  // 22
};
TINTAVO_ABI_INTERFACE(ICompositor, ICompositorVtbl);

// Another interface of the same compositor object, reached by QueryInterface. Its numbering starts
// again at slot 6 instead of continuing ICompositor's.
struct ICompositor2Vtbl {
    InspectableSlots inspectable;
    Unused unused_6_7[2];
    HRESULT(TINTAVO_STDCALL* CreateBackdropBrush)
    (void* self,
     ICompositionBackdropBrush** brush);  // 8
};
TINTAVO_ABI_INTERFACE(ICompositor2, ICompositor2Vtbl);

struct ICompositorDesktopInteropVtbl {
    UnknownSlots unknown;
    // `topmost` decides whether the visuals are drawn above or below the window's child windows.
    // It is a four-byte Bool32 here, whereas get_IsTopmost answers with a one-byte Boolean.
    HRESULT(TINTAVO_STDCALL* CreateDesktopWindowTarget)
    (void* self, WindowHandle window, Bool32 topmost,
     IDesktopWindowTarget** target);                                                // 3
    HRESULT(TINTAVO_STDCALL* EnsureOnThread)(void* self, std::uint32_t thread_id);  // 4
};
TINTAVO_ABI_INTERFACE(ICompositorDesktopInterop, ICompositorDesktopInteropVtbl);

// Has no function for the content: the visual tree is attached through ICompositionTarget, queried
// from the same object.
struct IDesktopWindowTargetVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_IsTopmost)(void* self, Boolean* topmost);  // 6
};

struct ICompositionTargetVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_Root)(void* self, IVisual** root);  // 6
    // Takes an IVisual, so a sprite must first be queried for that interface. The target takes its
    // own reference, and the caller still releases the one it holds.
    HRESULT(TINTAVO_STDCALL* put_Root)(void* self, IVisual* root);   // 7
};
TINTAVO_ABI_INTERFACE(ICompositionTarget, ICompositionTargetVtbl);

struct ISpriteVisualVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_Brush)(void* self, ICompositionBrush** brush);  // 6
    // Takes the general brush interface, so an effect or backdrop brush is queried for
    // ICompositionBrush first.
    HRESULT(TINTAVO_STDCALL* put_Brush)(void* self, ICompositionBrush* brush);   // 7
};

struct IVisualVtbl {
    InspectableSlots inspectable;
    // Slots 6 to 34 are 29 entries, which puts get_Size at 35.
    Unused unused_6_34[29];
    HRESULT(TINTAVO_STDCALL* get_Size)(void* self, Vector2* size);  // 35
    HRESULT(TINTAVO_STDCALL* put_Size)(void* self, Vector2 size);   // 36
};

struct IVisual2Vtbl {
    InspectableSlots inspectable;
    Unused unused_6_9[4];
    HRESULT(TINTAVO_STDCALL* get_RelativeSizeAdjustment)(void* self, Vector2* size);  // 10
    // A share of the parent's size that is added to the visual's own Size. With {1, 1} and a Size
    // of {0, 0}, a visual in a 1920 x 1080 parent is 1920 x 1080 and follows the parent when it is
    // resized.
    HRESULT(TINTAVO_STDCALL* put_RelativeSizeAdjustment)(void* self, Vector2 size);   // 11
};
TINTAVO_ABI_INTERFACE(IVisual2, IVisual2Vtbl);

struct IVisual3Vtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_IsHitTestVisible)(void* self, Boolean* visible);  // 6
    HRESULT(TINTAVO_STDCALL* put_IsHitTestVisible)(void* self, Boolean visible);   // 7
};
TINTAVO_ABI_INTERFACE(IVisual3, IVisual3Vtbl);

struct ICompositionEffectFactoryVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* CreateBrush)(void* self, ICompositionEffectBrush** brush);  // 6
    // Two results to check: the returned HRESULT says whether the query worked, and the one
    // written to `error` says why the effect failed to load.
    HRESULT(TINTAVO_STDCALL* get_ExtendedError)(void* self, HRESULT* error);             // 7
    HRESULT(TINTAVO_STDCALL* get_LoadStatus)(void* self, std::int32_t* status);          // 8
};

// Connects real brushes to the named inputs of an effect. The name must be the one given to the
// source parameter when the effect was described.
struct ICompositionEffectBrushVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* GetSourceParameter)
    (void* self, HSTRING name,
     ICompositionBrush** source);  // 6
    HRESULT(TINTAVO_STDCALL* SetSourceParameter)
    (void* self, HSTRING name,
     ICompositionBrush* source);  // 7
};

// The activation factory of the source parameter class, obtained with get_activation_factory since
// the class needs a name to be created.
struct ICompositionEffectSourceParameterFactoryVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* Create)
    (void* self, HSTRING name,
     ICompositionEffectSourceParameter** parameter);  // 6
};
TINTAVO_ABI_INTERFACE(ICompositionEffectSourceParameterFactory,
                      ICompositionEffectSourceParameterFactoryVtbl);

// Stands for an input of the effect that is filled in later, by SetSourceParameter on the brush
// under the same name.
struct ICompositionEffectSourceParameterVtbl {
    InspectableSlots inspectable;
    HRESULT(TINTAVO_STDCALL* get_Name)(void* self, HSTRING* name);  // 6
};

#undef TINTAVO_ABI_INTERFACE

// ---- layout checks ---------------------------------------------------------------------------

template <class Table>
constexpr std::size_t slot_count() {
    // Right only for tables made up entirely of function pointers, each the size of a void*, as
    // the ones here are.
    return sizeof(Table) / sizeof(void*);
}

// Compares byte offsets, so it holds for 32-bit and 64-bit builds: slot 3 is offset 12 in one and
// 24 in the other. The failure message names the table and the member.
#define TINTAVO_ABI_SLOT(Table, member, slot) \
    static_assert(offsetof(Table, member) == (slot) * sizeof(void*), #Table "::" #member)

// The shared head is checked first, because the slot numbers of the Windows Runtime tables rest on
// it.
TINTAVO_ABI_SLOT(InspectableSlots, GetIids, 3);
TINTAVO_ABI_SLOT(InspectableSlots, GetTrustLevel, 5);
TINTAVO_ABI_SLOT(IActivationFactoryVtbl, ActivateInstance, 6);
TINTAVO_ABI_SLOT(IPropertyValueStaticsVtbl, CreateEmpty, 6);
TINTAVO_ABI_SLOT(IPropertyValueStaticsVtbl, CreateUInt32, 11);
TINTAVO_ABI_SLOT(IPropertyValueStaticsVtbl, CreateBoolean, 17);
TINTAVO_ABI_SLOT(IPropertyValueStaticsVtbl, CreateSingleArray, 33);
TINTAVO_ABI_SLOT(IPropertyValueVtbl, get_Type, 6);
TINTAVO_ABI_SLOT(IPropertyValueVtbl, GetUInt32, 12);
TINTAVO_ABI_SLOT(IPropertyValueVtbl, GetBoolean, 18);
TINTAVO_ABI_SLOT(IPropertyValueVtbl, GetSingleArray, 33);
// The check at slot 33 cannot see a miscount in the array after it; the total can: 34 slots up to
// GetSingleArray plus 11 make 45.
static_assert(slot_count<IPropertyValueVtbl>() == 45);
TINTAVO_ABI_SLOT(IGraphicsEffectVtbl, get_Name, 6);
TINTAVO_ABI_SLOT(IGraphicsEffectVtbl, put_Name, 7);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetEffectId, 3);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetNamedPropertyMapping, 4);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetPropertyCount, 5);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetProperty, 6);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetSource, 7);
TINTAVO_ABI_SLOT(IGraphicsEffectD2D1InteropVtbl, GetSourceCount, 8);
TINTAVO_ABI_SLOT(ICompositorVtbl, CreateEffectFactory, 11);
TINTAVO_ABI_SLOT(ICompositorVtbl, CreateSpriteVisual, 22);
TINTAVO_ABI_SLOT(ICompositor2Vtbl, CreateBackdropBrush, 8);
TINTAVO_ABI_SLOT(ICompositorDesktopInteropVtbl, CreateDesktopWindowTarget, 3);
TINTAVO_ABI_SLOT(ICompositorDesktopInteropVtbl, EnsureOnThread, 4);
TINTAVO_ABI_SLOT(IDesktopWindowTargetVtbl, get_IsTopmost, 6);
// Checking the setter at 7 also fixes the getter: with six slots ahead of it, only one fits
// between.
TINTAVO_ABI_SLOT(ICompositionTargetVtbl, put_Root, 7);
TINTAVO_ABI_SLOT(ISpriteVisualVtbl, put_Brush, 7);
TINTAVO_ABI_SLOT(IVisualVtbl, get_Size, 35);
TINTAVO_ABI_SLOT(IVisualVtbl, put_Size, 36);
TINTAVO_ABI_SLOT(IVisual2Vtbl, put_RelativeSizeAdjustment, 11);
TINTAVO_ABI_SLOT(IVisual3Vtbl, put_IsHitTestVisible, 7);
TINTAVO_ABI_SLOT(ICompositionEffectFactoryVtbl, CreateBrush, 6);
TINTAVO_ABI_SLOT(ICompositionEffectFactoryVtbl, get_ExtendedError, 7);
TINTAVO_ABI_SLOT(ICompositionEffectFactoryVtbl, get_LoadStatus, 8);
TINTAVO_ABI_SLOT(ICompositionEffectBrushVtbl, SetSourceParameter, 7);
TINTAVO_ABI_SLOT(ICompositionEffectSourceParameterFactoryVtbl, Create, 6);
TINTAVO_ABI_SLOT(ICompositionEffectSourceParameterVtbl, get_Name, 6);
// These three cross the platform boundary as data, not as tables, so their exact sizes matter: 16,
// 2 * 4 and 3 * 4 bytes.
static_assert(sizeof(GUID) == 16 && sizeof(Vector2) == 8 && sizeof(DispatcherQueueOptions) == 12);

#undef TINTAVO_ABI_SLOT

}  // namespace tintavo::abi
