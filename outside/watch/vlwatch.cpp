// vlwatch: the framework stand-in for a person or a script.
extern "C" int VlWatchMain(int argc, char** argv);

int main(int argc, char** argv)
{
    return VlWatchMain(argc, argv);
}
