/* A non-interactive GeoClue agent for the test rig.
 *
 * GeoClue answers no client of a user until an agent for that user has registered, and asks
 * the agent both how much accuracy the user allows (MaxAccuracyLevel; 0 = location switched
 * off) and, for sandboxed applications not listed in its configuration, whether they may locate
 * (AuthorizeApp; GeoClue 2.6 asks no agent about unsandboxed processes). This agent allows what
 * it is asked, takes its level from the command line, registers as soon as GeoClue is on the bus,
 * prints "ready" and then takes commands on stdin:
 *   level N       change MaxAccuracyLevel at run time (prints "level N" once announced)
 * It exits when stdin closes or on SIGTERM.
 *
 * Usage: geoclue_agent --id ID [--level N]
 */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char introspection[] =
    "<node>"
    " <interface name='org.freedesktop.GeoClue2.Agent'>"
    "  <method name='AuthorizeApp'>"
    "   <arg name='desktop_id' type='s' direction='in'/>"
    "   <arg name='req_accuracy_level' type='u' direction='in'/>"
    "   <arg name='authorized' type='b' direction='out'/>"
    "   <arg name='allowed_accuracy_level' type='u' direction='out'/>"
    "  </method>"
    "  <property name='MaxAccuracyLevel' type='u' access='read'/>"
    " </interface>"
    "</node>";

static const char kPath[] = "/org/freedesktop/GeoClue2/Agent";
static const char kIface[] = "org.freedesktop.GeoClue2.Agent";

static guint g_level = 8;
static const char *g_id;
static GDBusConnection *g_bus;
static GMainLoop *g_loop;

static void onMethod(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                     const char *method, GVariant *params, GDBusMethodInvocation *inv, gpointer ud) {
    (void)c; (void)sender; (void)path; (void)iface; (void)ud;
    if (strcmp(method, "AuthorizeApp") == 0) {
        const char *app = NULL;
        guint req = 0;
        g_variant_get(params, "(&su)", &app, &req);
        guint allowed = req < g_level ? req : g_level;
        printf("authorize %s %u\n", app, req);
        fflush(stdout);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(bu)", TRUE, allowed));
        return;
    }
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
}

static GVariant *onGet(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                       const char *prop, GError **err, gpointer ud) {
    (void)c; (void)sender; (void)path; (void)iface; (void)err; (void)ud;
    if (strcmp(prop, "MaxAccuracyLevel") == 0) return g_variant_new_uint32(g_level);
    return NULL;
}

static void onAddAgent(GObject *src, GAsyncResult *res, gpointer ud) {
    (void)ud;
    GError *err = NULL;
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (!r) {
        fprintf(stderr, "geoclue_agent: AddAgent failed: %s\n", err->message);
        exit(3);
    }
    g_variant_unref(r);
    printf("ready\n");
    fflush(stdout);
}

static void onGeoclueAppeared(GDBusConnection *c, const char *name, const char *owner, gpointer ud) {
    (void)name; (void)owner; (void)ud;
    g_dbus_connection_call(c, "org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
                           "org.freedesktop.GeoClue2.Manager", "AddAgent", g_variant_new("(s)", g_id),
                           NULL, G_DBUS_CALL_FLAGS_NONE, 10000, NULL, onAddAgent, NULL);
}

static void announceLevel(void) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "MaxAccuracyLevel", g_variant_new_uint32(g_level));
    g_dbus_connection_emit_signal(g_bus, NULL, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kIface, &changed, NULL), NULL);
    g_dbus_connection_flush_sync(g_bus, NULL, NULL);
    printf("level %u\n", g_level);
    fflush(stdout);
}

static gboolean onStdin(GIOChannel *ch, GIOCondition cond, gpointer ud) {
    (void)cond; (void)ud;
    char *line = NULL;
    GIOStatus st = g_io_channel_read_line(ch, &line, NULL, NULL, NULL);
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    unsigned level;
    if (line && sscanf(line, "level %u", &level) == 1) {
        g_level = level;
        announceLevel();
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

static gboolean onTerm(gpointer ud) {
    (void)ud;
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--id") == 0) g_id = argv[i + 1];
        else if (strcmp(argv[i], "--level") == 0) g_level = (guint)strtoul(argv[i + 1], NULL, 10);
    }
    if (!g_id) {
        fprintf(stderr, "usage: geoclue_agent --id ID [--level N]\n");
        return 2;
    }
    GError *err = NULL;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &err);
    if (!g_bus) {
        fprintf(stderr, "geoclue_agent: %s\n", err->message);
        return 3;
    }
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(introspection, NULL);
    static const GDBusInterfaceVTable vtable = {onMethod, onGet, NULL, {0}};
    if (!g_dbus_connection_register_object(g_bus, kPath, node->interfaces[0], &vtable, NULL, NULL, &err)) {
        fprintf(stderr, "geoclue_agent: %s\n", err->message);
        return 3;
    }
    g_loop = g_main_loop_new(NULL, FALSE);
    g_bus_watch_name_on_connection(g_bus, "org.freedesktop.GeoClue2", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   onGeoclueAppeared, NULL, NULL, NULL);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, onStdin, NULL);
    g_unix_signal_add(SIGTERM, onTerm, NULL);
    g_main_loop_run(g_loop);
    return 0;
}
