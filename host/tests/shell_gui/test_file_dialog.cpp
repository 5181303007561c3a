// The open-file dialog as a person meets it: a click on a page's file input opens it over the
// window, and what is typed into it reaches the page. A web view of its own on a private X display,
// with the shell's dialog handler; input goes through the X server (XTest).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib_owners.h"
#include "shell/gtk/file_dialog.h"
#include "x_display.h"

namespace vantrell::gtk {
namespace {

namespace fs = std::filesystem;
using xtest::click_at;
using xtest::hold_keys;
using xtest::press_keys;
using xtest::release_keys;
using xtest::type_text;

// The upload zone's accept list: each media type followed by its extensions, every token once.
constexpr const char* kAccept =
    "image/*,.jpg,.jpeg,.png,.webp,.gif,.tiff,application/pdf,.pdf,application/msword,.doc,"
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document,.docx,model/stl,.stl,"
    "application/octet-stream,application/zip,.zip,application/dicom,.dcm";

// Runs the main loop until `done` holds; the limit only stops a broken build from hanging.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class FileDialogGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("vantrell-dialog-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "home");
    // Nothing of a real desktop: home, settings, session bus and accessibility bus of the test's
    // own.
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "home/.cache").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (*root_ / "no-bus").string()).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    x_ = new xtest::XDisplay();
    if (x_->display().empty()) return;
    setenv("DISPLAY", x_->display().c_str(), 1);
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }

  static void TearDownTestSuite() {
    delete x_;
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  void SetUp() override {
    ASSERT_TRUE(gtk_ready_) << "no X display (is Xvfb installed?)";
    files_ =
        *root_ /
        ("files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(files_);
    // Files begin as real ones do: the dialog's filter goes by their content type, which the
    // system guesses from the name and, where that is unsure, from the first bytes.
    std::ofstream(files_ / "scan 1.pdf") << "%PDF-1.4\n%%EOF\n";
    std::ofstream(files_ / "x-ray.png") << "\x89PNG\r\n\x1a\n";
    std::ofstream(files_ / "notes.txt") << "notes\n";

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 600, 400);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(FileDialog::on_run_file_chooser),
                     dialog_.get());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    dialog_.reset();
    wait_for([] { return !g_main_context_pending(nullptr); });
  }

  // A page that is one file input, and that keeps what the input reports.
  void load_page(bool multiple) {
    const std::string html = "<!doctype html><body style='margin:0'><input id=pick type=file " +
                             std::string(multiple ? "multiple " : "") + "accept='" + kAccept +
                             "' style='width:100vw;height:100vh'><script>"
                             "window.cancels = 0; window.changes = 0;"
                             "pick.addEventListener('cancel', () => cancels++);"
                             "pick.addEventListener('change', () => changes++);"
                             "</script></body>";
    bool loaded = false;
    const gulong handler =
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(view_, html.c_str(), "http://localhost/");
    ASSERT_TRUE(wait_for([&] { return loaded; }));
    g_signal_handler_disconnect(view_, handler);
    ASSERT_TRUE(wait_for([&] { return evaluate("document.readyState") == "\"complete\""; }));
  }

  // The JSON of an expression, evaluated in the page.
  std::string evaluate(const std::string& expression) {
    // Shared with the callback, which may come after a wait that ran out.
    auto answer = std::make_shared<std::optional<std::string>>();
    const std::string script = "JSON.stringify(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
              static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
          GError* raw = nullptr;
          GObjectPtr<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
          GErrorPtr error(raw);
          const std::unique_ptr<char, decltype(&g_free)> text(
              value ? jsc_value_to_string(value.get()) : nullptr, g_free);
          **out = text ? text.get() : "error: " + std::string(error ? error->message : "");
        },
        new std::shared_ptr<std::optional<std::string>>(answer));
    if (!wait_for([&] { return answer->has_value(); })) return "timed out";
    return **answer;
  }

  std::string chosen_names() { return evaluate("[...pick.files].map((f) => f.name)"); }

  // Clicks the middle of the page, which is the file input.
  void click_input() {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_)), &x, &y);
    click_at(x + gtk_widget_get_allocated_width(GTK_WIDGET(view_)) / 2,
             y + gtk_widget_get_allocated_height(GTK_WIDGET(view_)) / 2);
  }

  // The dialog on screen, once it is there and has the keyboard.
  GtkWindow* wait_for_dialog() {
    GtkWindow* found = nullptr;
    wait_for([&] {
      found = shown_dialog();
      return found != nullptr && gtk_window_is_active(found);
    });
    return found;
  }

  static GtkWindow* shown_dialog() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        found = GTK_WINDOW(item->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  // Opens the location bar, types `path` and accepts, as a person would.
  void type_path(GtkWindow* dialog, const std::string& path) {
    // Held as a person holds them: keys that arrive before the new location bar is on screen
    // are lost, and their release would reach it before it is ready for events.
    hold_keys("ctrl+l");
    const bool opened = wait_for([&] {
      GtkWidget* focus = gtk_window_get_focus(dialog);
      return focus != nullptr && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus);
    });
    release_keys("ctrl+l");
    ASSERT_TRUE(opened) << "Ctrl+L did not open the location bar";
    type_text(path);
    // The location bar completes names as they are typed; wait until it holds exactly the path.
    const bool typed = wait_for([&] {
      GtkWidget* focus = gtk_window_get_focus(dialog);
      return focus != nullptr && GTK_IS_ENTRY(focus) &&
             gtk_entry_get_text(GTK_ENTRY(focus)) == path;
    });
    GtkWidget* focus = gtk_window_get_focus(dialog);
    ASSERT_TRUE(typed) << "the location bar did not take " << path
                       << "; focus: " << (focus ? G_OBJECT_TYPE_NAME(focus) : "none") << " "
                       << (focus && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus))
                                                        : "");
    press_keys("Return");
  }

  static std::vector<std::string> filter_names(GtkWindow* dialog) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = filters; item != nullptr; item = item->next) {
      names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    g_slist_free(filters);
    return names;
  }

  static std::string current_folder(GtkWindow* dialog) {
    std::unique_ptr<char, decltype(&g_free)> folder(
        gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)), g_free);
    return folder ? folder.get() : "";
  }

  static inline fs::path* root_ = nullptr;
  static inline xtest::XDisplay* x_ = nullptr;
  static inline bool gtk_ready_ = false;

  fs::path files_;
  // What the dialog told the host the user picked, pick by pick.
  std::vector<std::vector<std::filesystem::path>> picked_;
  std::unique_ptr<FileDialog> dialog_ = std::make_unique<FileDialog>(
      [this](std::vector<std::filesystem::path> paths) { picked_.push_back(std::move(paths)); });
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(FileDialogGui, ClickOpensTheDialogOverTheWindowAndATypedPathReachesThePage) {
  load_page(true);
  click_input();
  GtkWindow* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr) << "no file dialog came up with the keyboard";

  EXPECT_STREQ(gtk_window_get_title(dialog), "Choose files to upload - Vantrell Uploader");
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(window_));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  const std::vector<std::string> filters = {
      "All supported files", "Image files",  "PDF document", "Word document",
      "Word 2007 document",  "STL 3D model", "Zip archive",  "DICOM image"};
  EXPECT_EQ(filter_names(dialog), filters);
  GtkFileFilter* current = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(current), "All supported files");

  type_path(dialog, (files_ / "scan 1.pdf").string());
  ASSERT_TRUE(wait_for([&] { return chosen_names() == R"(["scan 1.pdf"])"; })) << chosen_names();
  EXPECT_EQ(evaluate("changes"), "1");
  EXPECT_EQ(shown_dialog(), nullptr);
  // The host is told of the file, so it can send it from the disk.
  EXPECT_EQ(picked_, (std::vector<std::vector<std::filesystem::path>>{{files_ / "scan 1.pdf"}}));
}

TEST_F(FileDialogGui, NextOpeningStartsInTheLastFolderAndEscapeChoosesNothing) {
  load_page(true);
  click_input();
  GtkWindow* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  type_path(dialog, (files_ / "x-ray.png").string());
  ASSERT_TRUE(wait_for([&] { return chosen_names() == R"(["x-ray.png"])"; })) << chosen_names();

  click_input();
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr) << "the dialog did not open a second time";
  EXPECT_EQ(current_folder(dialog), files_.string());
  press_keys("Escape");
  ASSERT_TRUE(wait_for([&] { return evaluate("cancels") == "1"; })) << evaluate("cancels");
  EXPECT_EQ(chosen_names(), R"(["x-ray.png"])");
  EXPECT_EQ(evaluate("changes"), "1");
  EXPECT_EQ(shown_dialog(), nullptr);
  EXPECT_EQ(picked_.size(), 1u) << "a cancelled dialog picks nothing";
}

TEST_F(FileDialogGui, AllSupportedFilesOfAFolderAreChosenWithTheKeyboard) {
  load_page(true);
  click_input();
  GtkWindow* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  type_path(dialog, (files_ / "x-ray.png").string());
  ASSERT_TRUE(wait_for([&] { return chosen_names() == R"(["x-ray.png"])"; })) << chosen_names();

  // The next opening shows that folder; Ctrl+A selects what the filter lets through.
  click_input();
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool listed = wait_for([&] {
    GtkWidget* focus = gtk_window_get_focus(dialog);
    return focus != nullptr && GTK_IS_TREE_VIEW(focus) &&
           gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(focus)), nullptr) >
               0;
  });
  GtkWidget* focus = gtk_window_get_focus(dialog);
  ASSERT_TRUE(listed) << (focus ? G_OBJECT_TYPE_NAME(focus) : "no focus");
  press_keys("ctrl+a");
  const auto chosen = [&] {
    std::vector<std::string> names;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item != nullptr; item = item->next) {
      names.push_back(fs::path(static_cast<char*>(item->data)).filename().string());
    }
    g_slist_free_full(files, g_free);
    return names;
  };
  const std::vector<std::string> supported = {"scan 1.pdf", "x-ray.png"};
  ASSERT_TRUE(wait_for([&] { return chosen() == supported; })) << chosen().size();
  press_keys("Return");
  ASSERT_TRUE(wait_for([&] { return evaluate("pick.files.length") == "2"; })) << chosen_names();
  EXPECT_EQ(chosen_names(), R"(["scan 1.pdf","x-ray.png"])");
}

TEST_F(FileDialogGui, InputWithoutMultipleAsksForOneFile) {
  load_page(false);
  click_input();
  GtkWindow* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(dialog), "Choose a file to upload - Vantrell Uploader");
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  press_keys("Escape");
  ASSERT_TRUE(wait_for([&] { return evaluate("cancels") == "1"; }));
}

TEST_F(FileDialogGui, WindowClosedUnderAnOpenDialog) {
  load_page(true);
  click_input();
  ASSERT_NE(wait_for_dialog(), nullptr);
  // As when the program ends with its dialog open: the window goes first, then the shell.
  gtk_widget_destroy(window_);
  window_ = nullptr;
  wait_for([] { return !g_main_context_pending(nullptr); });
  dialog_.reset();
  EXPECT_TRUE(wait_for([] { return shown_dialog() == nullptr; }));
}

}  // namespace
}  // namespace vantrell::gtk
