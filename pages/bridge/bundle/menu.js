  // =====================================================================
  // menu (built when a page first reads it)
  // =====================================================================

  function buildMenu() {
    const ITEM_KINDS = ["Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"];

    // Options of a new menu or item: nested items become [rid, kind] when they
    // exist already, option objects otherwise; actions are collected on the
    // creating channel by item id.
    function menuOptions(options, actions) {
      if (!options) {
        return undefined;
      }
      const copy = Object.assign({}, options);
      if (typeof copy.action === "function") {
        if (copy.id === undefined) {
          copy.id = "item-" + Math.random().toString(36).slice(2);
        }
        actions.set(copy.id, copy.action);
      }
      delete copy.action;
      if ("icon" in copy && copy.icon !== undefined) {
        copy.icon = typeof copy.icon === "string" ? copy.icon : imageArgument(copy.icon);
      }
      if (Array.isArray(copy.items)) {
        copy.items = copy.items.map(function (item) {
          return item instanceof MenuEntry ? itemReference(item) : menuOptions(item, actions);
        });
      }
      return copy;
    }

    async function newMenuEntry(kind, options) {
      const actions = new Map();
      const handler = new Channel(function (id) {
        const action = actions.get(id);
        if (action) {
          action(id);
        }
      });
      const [rid, id] = await invoke("plugin:menu|new", {
        kind: kind,
        options: menuOptions(options, actions),
        handler: handler,
      });
      return [rid, id];
    }

    class MenuEntry extends Resource {
      #id;
      #kind;

      constructor(rid, id, kind) {
        super(rid);
        this.#id = id;
        this.#kind = kind;
      }

      get id() {
        return this.#id;
      }

      get kind() {
        return this.#kind;
      }
    }

    function entryFrom(triple) {
      const [rid, id, kind] = triple;
      switch (kind) {
        case "Menu":
          return new Menu(rid, id);
        case "Submenu":
          return new Submenu(rid, id);
        case "Predefined":
          return new PredefinedMenuItem(rid, id);
        case "Check":
          return new CheckMenuItem(rid, id);
        case "Icon":
          return new IconMenuItem(rid, id);
        default:
          return new MenuItem(rid, id);
      }
    }

    function asList(items) {
      return Array.isArray(items) ? items : [items];
    }

    const textMethods = {
      async text() {
        return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind });
      },
      async setText(text) {
        return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text: text });
      },
    };

    const enabledMethods = {
      async isEnabled() {
        return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind });
      },
      async setEnabled(enabled) {
        return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled: enabled });
      },
    };

    const acceleratorMethods = {
      async setAccelerator(accelerator) {
        return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator: accelerator });
      },
    };

    const iconMethods = {
      async setIcon(icon) {
        return invoke("plugin:menu|set_icon", {
          rid: this.rid,
          kind: this.kind,
          icon: typeof icon === "string" ? icon : imageArgument(icon),
        });
      },
    };

    const containerMethods = {
      async append(items) {
        return invoke("plugin:menu|append", { rid: this.rid, kind: this.kind, items: await entryArguments(items) });
      },
      async prepend(items) {
        return invoke("plugin:menu|prepend", { rid: this.rid, kind: this.kind, items: await entryArguments(items) });
      },
      async insert(items, position) {
        return invoke("plugin:menu|insert", {
          rid: this.rid,
          kind: this.kind,
          items: await entryArguments(items),
          position: position,
        });
      },
      async remove(item) {
        return invoke("plugin:menu|remove", { rid: this.rid, kind: this.kind, item: itemReference(item) });
      },
      async removeAt(position) {
        const removed = await invoke("plugin:menu|remove_at", { rid: this.rid, kind: this.kind, position: position });
        return removed ? entryFrom(removed) : null;
      },
      async items() {
        const list = await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind });
        return listOf(list).map(entryFrom);
      },
      async get(id) {
        const found = await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id: id });
        return found ? entryFrom(found) : null;
      },
      async popup(at, window) {
        return invoke("plugin:menu|popup", {
          rid: this.rid,
          kind: this.kind,
          window: window ? window.label : null,
          at: wrapPosition(at),
        });
      },
    };

    // New items given as option objects are created first.
    async function entryArguments(items) {
      const out = [];
      for (const item of asList(items)) {
        if (item instanceof MenuEntry) {
          out.push(itemReference(item));
        } else {
          const kind = item && item.checked !== undefined ? "Check" : item && item.icon !== undefined ? "Icon" : "MenuItem";
          const created = entryFrom([].concat(await newMenuEntry(kind, item), [kind]));
          out.push(itemReference(created));
        }
      }
      return out;
    }

    function mix(target, ...sources) {
      for (const source of sources) {
        for (const name of Object.keys(source)) {
          Object.defineProperty(target.prototype, name, {
            value: source[name],
            writable: true,
            configurable: true,
            enumerable: false,
          });
        }
      }
    }

    class MenuItem extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "MenuItem");
      }
      static async new(options) {
        return new MenuItem(...(await newMenuEntry("MenuItem", options)));
      }
    }
    mix(MenuItem, textMethods, enabledMethods, acceleratorMethods);

    class CheckMenuItem extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "Check");
      }
      static async new(options) {
        return new CheckMenuItem(...(await newMenuEntry("Check", options)));
      }
      async isChecked() {
        return invoke("plugin:menu|is_checked", { rid: this.rid, kind: this.kind });
      }
      async setChecked(checked) {
        return invoke("plugin:menu|set_checked", { rid: this.rid, kind: this.kind, checked: checked });
      }
    }
    mix(CheckMenuItem, textMethods, enabledMethods, acceleratorMethods);

    class IconMenuItem extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "Icon");
      }
      static async new(options) {
        return new IconMenuItem(...(await newMenuEntry("Icon", options)));
      }
    }
    mix(IconMenuItem, textMethods, enabledMethods, acceleratorMethods, iconMethods);

    class PredefinedMenuItem extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "Predefined");
      }
      static async new(options) {
        return new PredefinedMenuItem(...(await newMenuEntry("Predefined", options)));
      }
    }
    mix(PredefinedMenuItem, textMethods);

    class Submenu extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "Submenu");
      }
      static async new(options) {
        return new Submenu(...(await newMenuEntry("Submenu", options)));
      }
      async setAsWindowsMenuForNSApp() {
        return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
      }
      async setAsHelpMenuForNSApp() {
        return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
      }
    }
    mix(Submenu, textMethods, enabledMethods, iconMethods, containerMethods);

    class Menu extends MenuEntry {
      constructor(rid, id) {
        super(rid, id, "Menu");
      }
      static async new(options) {
        return new Menu(...(await newMenuEntry("Menu", options)));
      }
      static async default() {
        const [rid, id] = await invoke("plugin:menu|create_default");
        return new Menu(rid, id);
      }
      async setAsAppMenu() {
        const previous = await invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
        return previous ? new Menu(previous[0], previous[1]) : null;
      }
      async setAsWindowMenu(window) {
        const previous = await invoke("plugin:menu|set_as_window_menu", {
          rid: this.rid,
          window: window ? window.label : null,
        });
        return previous ? new Menu(previous[0], previous[1]) : null;
      }
    }
    mix(Menu, containerMethods);

    const menu = {
      Menu: Menu,
      MenuItem: MenuItem,
      CheckMenuItem: CheckMenuItem,
      IconMenuItem: IconMenuItem,
      PredefinedMenuItem: PredefinedMenuItem,
      Submenu: Submenu,
      itemKinds: ITEM_KINDS.slice(),
    };

    return menu;
  }

