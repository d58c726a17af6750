  // =====================================================================
  // image
  // =====================================================================

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(data));
    }
    if (ArrayBuffer.isView(data)) {
      return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    }
    return data;
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: bytesOf(rgba), width: width, height: height }));
    }

    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytesOf(bytes) }));
    }

    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path: path }));
    }

    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }

    async size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // An image argument: a resource id, the bytes of an image file, or a path.
  function imageArgument(image) {
    if (image === null || image === undefined) {
      return null;
    }
    if (image instanceof Image) {
      return image.rid;
    }
    return bytesOf(image);
  }

  const image = {
    Image: Image,
    transformImage: imageArgument,
  };

