// The entry point of the deliverable `app`, filled by the desktop runner work.
extern "C" int quarn_app_placeholder() { return 0; }
