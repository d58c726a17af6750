  // =====================================================================
  // tray (built when a page first reads it)
  // =====================================================================

  function buildTray() {
    class TrayIcon extends Resource {
      constructor(rid, id) {
        super(rid);
        this.id = id;
      }

      static async getById(id) {
        const rid = await invoke("plugin:tray|get_by_id", { id: id });
        return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
      }

      static async removeById(id) {
        return invoke("plugin:tray|remove_by_id", { id: id });
      }

      static async new(options) {
        const handler = new Channel();
        const copy = Object.assign({}, options);
        if (typeof copy.action === "function") {
          handler.onmessage = copy.action;
        }
        delete copy.action;
        if (copy.menu) {
          copy.menu = itemReference(copy.menu);
        }
        if (copy.icon !== undefined) {
          copy.icon = imageArgument(copy.icon);
        }
        const [rid, id] = await invoke("plugin:tray|new", { options: copy, handler: handler });
        return new TrayIcon(rid, id);
      }

      async setIcon(icon) {
        return invoke("plugin:tray|set_icon", { rid: this.rid, icon: imageArgument(icon) });
      }
      async setMenu(trayMenu) {
        return invoke("plugin:tray|set_menu", { rid: this.rid, menu: trayMenu ? itemReference(trayMenu) : null });
      }
      async setTooltip(tooltip) {
        return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip });
      }
      async setTitle(title) {
        return invoke("plugin:tray|set_title", { rid: this.rid, title: title });
      }
      async setVisible(visible) {
        return invoke("plugin:tray|set_visible", { rid: this.rid, visible: visible });
      }
      async setTempDirPath(dirPath) {
        return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path: dirPath });
      }
      async setIconAsTemplate(asTemplate) {
        return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate: asTemplate });
      }
      async setShowMenuOnLeftClick(onLeft) {
        return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft: onLeft });
      }
    }

    const tray = { TrayIcon: TrayIcon };

    return tray;
  }

