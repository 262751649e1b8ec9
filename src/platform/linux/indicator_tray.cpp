/*
 * Puts an icon with a menu in the desktop's notification area through an AppIndicator. show writes
 * the icon files, creates the indicator and asks the session bus whether a host is there to
 * display it. Later updates are queued to the GTK loop as jobs that share ownership of one Shared
 * state, so a job that runs after the tray has gone finds no indicator and does nothing. The mutex
 * in Shared guards the event receiver and the newest status, while the indicator itself belongs to
 * the GTK thread.
 */
#include "platform/linux/indicator_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/portable/dimmed_icon.hpp"

namespace tintavo::platform::linux_backend {

namespace {

constexpr const char* INDICATOR_ID = "tintavo";
// These two names are also the file names, without ".png", that write_icons gives the images. The
// indicator finds them by name in that folder.
constexpr const char* ICON_NAME = "tintavo-tray";
constexpr const char* DIMMED_ICON_NAME = "tintavo-tray-dimmed";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr int BUS_TIMEOUT_MS = 1000;
constexpr const char* ITEM_ID_KEY = "tintavo-item";

// Whether a StatusNotifierItem host is registered on the session bus now. Never waits long
// and never starts a bus.
bool host_present() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    g_free(address);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Asks the watcher for one property and waits at most a second. If no watcher is running the
    // call fails, and that counts as no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The type is tested first because g_variant_get_boolean may only be used on a boolean.
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

// The state the GTK thread's queued work reaches: it may run after the tray has gone.
struct Shared {
    std::mutex lock;
    TrayEvents* events = nullptr;       // none once removed
    TrayStatus status;                  // the newest, under lock
    AppIndicator* indicator = nullptr;  // GTK thread only
    std::atomic<bool> connected{false};
};

void on_item(GtkMenuItem* item, gpointer data) {
    auto* shared = static_cast<Shared*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
    if (!id) return;
    // The lock is held while chosen runs, so remove on another thread waits for it to finish. The
    // mutex is not recursive, so chosen must not call update or remove directly.
    std::lock_guard guard(shared->lock);
    if (shared->events) shared->events->chosen(id);
}

GtkWidget* build_menu(const std::vector<TrayItem>& items, Shared* shared) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayItem& entry : items) {
        GtkWidget* item = entry.checkable ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                          : gtk_menu_item_new_with_label(entry.label.c_str());
        if (entry.checkable) {
            GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(item);
            gtk_check_menu_item_set_draw_as_radio(check, entry.radio);
            // Setting the state emits "activate", which would report a choice the user never made
            // if on_item were already connected.
            gtk_check_menu_item_set_active(check, entry.checked);  // before the handler
        }
        // An entry with children only opens its submenu, built by the same function. Only entries
        // without children carry an id and report a choice.
        if (!entry.items.empty()) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.items, shared));
        } else {
            // The item owns a copy of the id, since the entries are gone once apply_menu returns.
            g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item), shared);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Runs on the GTK main loop; g_idle_add is safe from any thread.
template <class Work>
void on_gtk(std::shared_ptr<Shared> shared, Work work) {
    // Holding the shared_ptr keeps Shared alive until the job has run and been deleted, even if
    // the tray is destroyed first.
    struct Job {
        std::shared_ptr<Shared> shared;
        Work work;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            job->work(*job->shared);
            return G_SOURCE_REMOVE;
        },
        new Job{std::move(shared), std::move(work)},
        [](gpointer data) { delete static_cast<Job*>(data); });
}

void apply_status(Shared& shared) {
    if (!shared.indicator) return;
    TrayStatus status;
    {
        // Copied under the lock and applied without it, so no GTK call runs with the lock held.
        // After two quick updates both jobs apply the newer status.
        std::lock_guard guard(shared.lock);
        status = shared.status;
    }
    app_indicator_set_icon_full(shared.indicator, status.dimmed ? DIMMED_ICON_NAME : ICON_NAME,
                                status.tooltip.c_str());
    // Hosts show the title as the icon's tooltip.
    app_indicator_set_title(shared.indicator, status.tooltip.c_str());
}

void apply_menu(Shared& shared) {
    if (!shared.indicator) return;
    std::vector<TrayItem> items;
    {
        std::lock_guard guard(shared.lock);
        if (!shared.events) return;
        // menu() runs under the lock, so it must not call update or remove on this tray.
        items = shared.events->menu();
    }
    GtkWidget* menu = build_menu(items, &shared);
    app_indicator_set_menu(shared.indicator, GTK_MENU(menu));
    // The first entry opens the panel on a middle click, where the host offers one.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // An empty menu gives a null list and leaves the middle click without a target.
    if (children)
        app_indicator_set_secondary_activate_target(shared.indicator, GTK_WIDGET(children->data));
    // Frees the list only. The entries still belong to the menu.
    g_list_free(children);
}

// The logo and its dimmed variant as PNG files in `folder`, where the host reads them.
bool write_icons(const std::filesystem::path& icon_file, const std::filesystem::path& folder) {
    GError* error = nullptr;
    GdkPixbuf* logo = gdk_pixbuf_new_from_file(icon_file.c_str(), &error);
    if (!logo) {
        g_clear_error(&error);
        return false;
    }
    // Gives every pixel four bytes, which the dimming below relies on, even when the logo has no
    // alpha channel.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(logo, FALSE, 0, 0, 0);
    g_object_unref(logo);
    if (!rgba) return false;
    bool ok = gdk_pixbuf_save(rgba, (folder / (std::string(ICON_NAME) + ".png")).c_str(), "png",
                              &error, nullptr);
    // GLib expects an empty error slot, so it is cleared before the second save uses it.
    g_clear_error(&error);
    const int rows = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const int width = gdk_pixbuf_get_width(rgba);
    guchar* pixels = gdk_pixbuf_get_pixels(rgba);
    // Rows are dimmed one at a time because the stride may be longer than the pixels in a row. For
    // a width of 64, each span covers 256 bytes starting at y * stride.
    for (int y = 0; y < rows; ++y)
        dim_icon_pixels(std::span<std::uint8_t>(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                                                static_cast<std::size_t>(width) * 4),
                        false);
    // The save stands before ok, so the dimmed file is written even if the first save failed. The
    // result is true only if both worked.
    ok = gdk_pixbuf_save(rgba, (folder / (std::string(DIMMED_ICON_NAME) + ".png")).c_str(), "png",
                         &error, nullptr) &&
         ok;
    g_clear_error(&error);
    g_object_unref(rgba);
    return ok;
}

void on_connection(AppIndicator*, gboolean connected, gpointer data) {
    // Follows hosts that appear or vanish while the tray exists, so shown() can change without a
    // call to show.
    static_cast<Shared*>(data)->connected = connected != FALSE;
}

class IndicatorTray final : public Tray {
  public:
    ~IndicatorTray() override { remove(); }

    bool show(const std::filesystem::path& icon_file, const TrayStatus& status,
              TrayEvents& events) override {
        // A second call changes nothing, not even the event receiver, and reports the present
        // state.
        if (shared_->indicator) return shown();
        {
            std::lock_guard guard(shared_->lock);
            shared_->events = &events;
            shared_->status = status;
        }
        gchar* folder = g_dir_make_tmp("tintavo-tray-XXXXXX", nullptr);
        // Without a folder or icons the indicator is still created, with a name but no path to
        // look in.
        if (folder) {
            icons_ = folder;
            g_free(folder);
            if (!write_icons(icon_file, icons_)) icons_.clear();
        }
        shared_->indicator = app_indicator_new_with_path(INDICATOR_ID, ICON_NAME,
                                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                         icons_.empty() ? nullptr : icons_.c_str());
        g_signal_connect(shared_->indicator, "connection-changed", G_CALLBACK(on_connection),
                         shared_.get());
        apply_status(*shared_);
        apply_menu(*shared_);
        app_indicator_set_status(shared_->indicator, APP_INDICATOR_STATUS_ACTIVE);
        // The connection signal needs the main loop to run, so the first answer is asked for
        // directly.
        shared_->connected = host_present();
        return shown();
    }

    bool shown() const override { return shared_->connected; }

    void update(const TrayStatus& status) override {
        {
            std::lock_guard guard(shared_->lock);
            // Once the tray is removed, or before it is first shown, the status is dropped and no
            // job is queued.
            if (!shared_->events) return;
            shared_->status = status;
        }
        on_gtk(shared_, [](Shared& shared) { apply_status(shared); });
    }

    void menu_changed() override {
        // Nothing is checked here, because apply_menu itself stops when there is no indicator or
        // no receiver.
        on_gtk(shared_, [](Shared& shared) { apply_menu(shared); });
    }

    void remove() override {
        {
            std::lock_guard guard(shared_->lock);
            // Cleared first and under the lock, so once this block ends no call to the receiver is
            // running and none can start. The receiver may then be destroyed.
            shared_->events = nullptr;
        }
        // Must run on the GTK thread. The exchange leaves null behind, so the destructor can call
        // this again after an explicit remove.
        if (AppIndicator* indicator = std::exchange(shared_->indicator, nullptr)) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            // The handler holds a plain pointer to Shared, which must not be used if something
            // else keeps the indicator alive.
            g_signal_handlers_disconnect_by_data(indicator, shared_.get());
            g_object_unref(indicator);
        }
        shared_->connected = false;
        if (!icons_.empty()) {
            std::error_code ignored;
            // The error_code form does not throw, which matters because the destructor also comes
            // through here.
            std::filesystem::remove_all(icons_, ignored);
            icons_.clear();
        }
    }

  private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::filesystem::path icons_;  // the icons' folder, GTK thread
};

}  // namespace

std::unique_ptr<Tray> make_indicator_tray() { return std::make_unique<IndicatorTray>(); }

}  // namespace tintavo::platform::linux_backend
