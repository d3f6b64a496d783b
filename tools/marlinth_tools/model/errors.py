"""The one error the model layer raises for input it cannot use."""


class ModelError(ValueError):
    """A map, forcing source, seed or run setting that cannot be used; the message is one line
    meant for the user as it is (the command line prints it after "marlinth-sim: error:")."""
