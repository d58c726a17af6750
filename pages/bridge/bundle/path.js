  // =====================================================================
  // path (built when a page first reads it)
  // =====================================================================

  function buildPath() {
    // Base directories as the path service numbers them.
    const BaseDirectory = Object.freeze({
      Audio: 1,
      Cache: 2,
      Config: 3,
      Data: 4,
      LocalData: 5,
      Document: 6,
      Download: 7,
      Picture: 8,
      Public: 9,
      Video: 10,
      Resource: 11,
      Temp: 12,
      AppConfig: 13,
      AppData: 14,
      AppLocalData: 15,
      AppCache: 16,
      AppLog: 17,
      Desktop: 18,
      Executable: 19,
      Font: 20,
      Home: 21,
      Runtime: 22,
      Template: 23,
    });

    function directory(base, path) {
      const args = { directory: base };
      if (path !== undefined) {
        args.path = path;
      }
      return invoke("plugin:path|resolve_directory", args);
    }

    const path = {
      BaseDirectory: BaseDirectory,
      // This host runs on Linux.
      sep: function () {
        return "/";
      },
      delimiter: function () {
        return ":";
      },
      resolveResource: function (resourcePath) {
        return directory(BaseDirectory.Resource, resourcePath);
      },
      resolve: function (...paths) {
        return invoke("plugin:path|resolve", { paths: paths });
      },
      normalize: function (p) {
        return invoke("plugin:path|normalize", { path: p });
      },
      join: function (...paths) {
        return invoke("plugin:path|join", { paths: paths });
      },
      dirname: function (p) {
        return invoke("plugin:path|dirname", { path: p });
      },
      extname: function (p) {
        return invoke("plugin:path|extname", { path: p });
      },
      basename: function (p, ext) {
        return invoke("plugin:path|basename", { path: p, ext: ext });
      },
      isAbsolute: function (p) {
        return invoke("plugin:path|is_absolute", { path: p });
      },
    };
    for (const name of Object.keys(BaseDirectory)) {
      const functionName = name.charAt(0).toLowerCase() + name.slice(1) + "Dir";
      path[functionName] = function () {
        return directory(BaseDirectory[name]);
      };
    }

    return path;
  }

