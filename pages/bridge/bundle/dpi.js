  // =====================================================================
  // dpi
  // =====================================================================

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  // Either kind of size, sent as {Logical: {...}} or {Physical: {...}}.
  class Size {
    constructor(size) {
      this.size = size;
    }
    toLogical(scaleFactor) {
      return this.size.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.size.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.size.type]: { width: this.size.width, height: this.size.height } };
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class Position {
    constructor(position) {
      this.position = position;
    }
    toLogical(scaleFactor) {
      return this.position.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.position.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.position.type]: { x: this.position.x, y: this.position.y } };
    }
  }

  function wrapSize(size) {
    if (size === null || size === undefined) {
      return null;
    }
    return size instanceof Size ? size : new Size(size);
  }

  function wrapPosition(position) {
    if (position === null || position === undefined) {
      return null;
    }
    return position instanceof Position ? position : new Position(position);
  }

  function physicalSize(answer) {
    return new PhysicalSize(answer.width, answer.height);
  }

  function physicalPosition(answer) {
    return new PhysicalPosition(answer.x, answer.y);
  }

  const dpi = {
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    Size: Size,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition,
    Position: Position,
  };

