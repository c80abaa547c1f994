import { ref, shallowRef, type Ref } from "vue";
import { backendRequest, errorText, type ClusterConnection } from "../../backend";
import { clusterPayload, type ClusterProfile } from "../../clusters";
import { failureText, toastError } from "../../feedback";
import { backendReady } from "./viewCalls";
import { reachability } from "../../clusters/reachability";

export interface ListDetailOptions<Item, Detail> {
  profile: () => ClusterProfile;
  listPath: string;
  /** The items of a list answer; an answer without them is an empty list. */
  itemsOf: (answer: unknown) => Item[];
  describePath: string;
  describeBody: (cluster: ClusterConnection | null, name: string) => object;
  /** What the pane shows for `name` when its description fails. */
  emptyDetail: (name: string) => Detail;
  describeFailedKey: string;
}

/**
 * The list on the left and the description on the right, as the topics and consumer groups
 * views share them. The list's failure is kept as its bare message; a description's failure is
 * a toast and an empty description. Only the answer for the latest selection is shown.
 */
export function useListDetail<Item, Detail>(options: ListDetailOptions<Item, Detail>) {
  const items = shallowRef<Item[]>([]) as Ref<Item[]>;
  const listLoading = ref(false);
  const listError = ref("");
  const selected = ref<string | null>(null);
  const detail = shallowRef<Detail | null>(null) as Ref<Detail | null>;
  const detailLoading = ref(false);

  let listRequest = 0;
  let describeRequest = 0;

  async function loadList() {
    if (!backendReady()) return;
    const asked = ++listRequest;
    listLoading.value = true;
    listError.value = "";
    try {
      const answer = await backendRequest(options.listPath, {
        method: "POST",
        body: clusterPayload(options.profile()),
      });
      if (asked !== listRequest) return;
      items.value = options.itemsOf(answer);
      reachability.note(options.profile().id, true);
    } catch (failure) {
      if (asked !== listRequest) return;
      reachability.note(options.profile().id, false);
      listError.value = errorText(failure);
      items.value = [];
    } finally {
      if (asked === listRequest) listLoading.value = false;
    }
  }

  async function describe(name: string) {
    if (!backendReady()) return;
    const asked = ++describeRequest;
    selected.value = name;
    detail.value = null;
    detailLoading.value = true;
    try {
      const answer = await backendRequest<Detail | null>(options.describePath, {
        method: "POST",
        body: options.describeBody(clusterPayload(options.profile()), name),
      });
      if (asked !== describeRequest) return;
      detail.value = answer ?? options.emptyDetail(name);
    } catch (failure) {
      if (asked !== describeRequest) return;
      detail.value = options.emptyDetail(name);
      toastError(failureText(options.describeFailedKey, failure));
    } finally {
      if (asked === describeRequest) detailLoading.value = false;
    }
  }

  /** Forgets everything (for another profile); answers still on their way are dropped. */
  function clear() {
    listRequest += 1;
    describeRequest += 1;
    items.value = [];
    listLoading.value = false;
    listError.value = "";
    selected.value = null;
    detail.value = null;
    detailLoading.value = false;
  }

  return {
    items,
    listLoading,
    listError,
    selected,
    detail,
    detailLoading,
    loadList,
    describe,
    clear,
  };
}
