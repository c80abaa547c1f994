import { computed, ref, shallowRef, type Ref } from "vue";
import { errorDetail, errorText } from "../../backend";
import type { ClusterProfile } from "../../clusters";
import { failureText, toastError } from "../../feedback";
import { backendReady } from "./viewCalls";
import { reachability } from "../../clusters/reachability";
import type { TextKey } from "../../i18n";

export interface ListDetailOptions<Item, Detail> {
  profile: () => ClusterProfile;
  /** The list's items; an answer without them is an empty list. */
  list: (profile: ClusterProfile) => Promise<Item[]>;
  describe: (profile: ClusterProfile, name: string) => Promise<Detail | null>;
  /** What the pane shows for `name` when its description fails. */
  emptyDetail: (name: string) => Detail;
  describeFailedKey: TextKey;
  /** Whether the list's answer tells if the cluster is reachable (not when a registry answers). */
  notesReachability?: boolean;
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
  // The backend's own sentence when listError is the page's wording of it.
  const listErrorDetail = ref("");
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
    listErrorDetail.value = "";
    try {
      const list = await options.list(options.profile());
      if (asked !== listRequest) return;
      items.value = list;
      if (options.notesReachability !== false) reachability.note(options.profile().id, true);
    } catch (failure) {
      if (asked !== listRequest) return;
      if (options.notesReachability !== false) reachability.note(options.profile().id, false);
      listError.value = errorText(failure);
      listErrorDetail.value = errorDetail(failure);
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
      const answer = await options.describe(options.profile(), name);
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

  /**
   * A live refresh: the list and the shown description asked again and replaced only when the
   * answers come, so the rows, the selection and the scroll position stay as they are. A failed
   * refresh keeps what is shown; the next one, or the user's own refresh, tries again.
   */
  async function refreshQuietly(what: { detail?: boolean } = {}) {
    if (!backendReady() || listLoading.value || detailLoading.value) return;
    const listAsked = listRequest;
    const describeAsked = describeRequest;
    const name = selected.value;
    const profile = options.profile();
    const describing =
      what.detail !== false && name !== null && detail.value !== null
        ? options.describe(profile, name).catch(() => null)
        : Promise.resolve(null);
    try {
      const list = await options.list(profile);
      if (listAsked === listRequest && !listError.value) items.value = list;
    } catch {
      /* kept as shown */
    }
    const described = await describing;
    if (described && describeAsked === describeRequest && selected.value === name)
      detail.value = described;
  }

  /** Forgets everything (for another profile); answers still on their way are dropped. */
  function clear() {
    listRequest += 1;
    describeRequest += 1;
    items.value = [];
    listLoading.value = false;
    listError.value = "";
    listErrorDetail.value = "";
    selected.value = null;
    detail.value = null;
    detailLoading.value = false;
  }

  /** What ListDetailFrame shows of this state, to bind to it whole. */
  const frameState = computed(() => ({
    selected: selected.value,
    detail: detail.value,
    detailLoading: detailLoading.value,
    listLoading: listLoading.value,
    listError: listError.value,
    listErrorDetail: listErrorDetail.value,
  }));

  return {
    frameState,
    items,
    listLoading,
    listError,
    listErrorDetail,
    selected,
    detail,
    detailLoading,
    loadList,
    describe,
    refreshQuietly,
    clear,
  };
}
