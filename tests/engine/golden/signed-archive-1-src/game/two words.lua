return "a module whose name holds a blank"
